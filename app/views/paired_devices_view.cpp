// SPDX-License-Identifier: Apache-2.0
#include "views/paired_devices_view.h"

#include <QDateTime>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <map>

#include "common/message_language.h"
#include "views/text_style.h"

namespace kelomar {
namespace {

// Shows the model's paired devices, one grid row each, under a heading and, if there is one, a
// problem line. The view keeps the list and the problem it last drew; `refresh` compares them with
// the model's and rebuilds all the rows only when something differs. Forgetting a device goes
// through a dialog that works from its own copies, because the rows, and in a popup the whole
// view, can be deleted while it is open. The text accessors read the labels back by object name.
constexpr int kIconSide = 14;
constexpr int kSpacing = 6;

// Month names in the language of the texts around them, in local time.
QString shownTime(std::chrono::sys_seconds time, const QString& format) {
    // Follows the language of the messages, not the system's locale, so a Spanish sentence does
    // not end in an English month.
    const QLocale locale(messageLanguage() == MessageLanguage::english ? QLocale::English
                                                                       : QLocale::Spanish);
    return locale.toString(QDateTime::fromSecsSinceEpoch(time.time_since_epoch().count()), format);
}

// "1 feb 2025, 19:30"
QString shownMinute(std::chrono::sys_seconds time) {
    return shownTime(time, QStringLiteral("d MMM yyyy, HH:mm"));
}

// "1 feb 2025"
QString shownDay(std::chrono::sys_seconds time) {
    return shownTime(time, QStringLiteral("d MMM yyyy"));
}

QLabel* detailLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // This name is how `texts` finds the label again.
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    setTextStyle(label, TextStyle::caption);
    setSecondaryColor(label);
    return label;
}

// A problem names a file: let its path break after any slash.
QString breakablePath(QString text) {
    // Adds a zero-width space after each slash, which the label may use as a line break: "a/b/c"
    // gets two. The result is for display only, as it is no longer a usable path.
    return text.replace(QLatin1Char('/'), QStringLiteral("/\u200b"));
}

}  // namespace

// The list and the problem are read from the model in the initializers, because the `rebuild` at
// the end draws from them.
PairedDevicesView::PairedDevicesView(AgentModel& agent, int width, QWidget* parent)
    : QWidget(parent),
      agent_(agent),
      width_(width),
      layout_(new QVBoxLayout(this)),
      shown_(agent.pairedDevices()),
      shownProblem_(agent.pairedDevicesProblem()) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(4);
    layout_->addWidget(makeDivider(this));
    auto* heading = new QLabel(uiText("Dispositivos emparejados"), this);
    setTextStyle(heading, TextStyle::caption);
    setSecondaryColor(heading);
    layout_->addWidget(heading);
    rebuild();
}

void PairedDevicesView::refresh() {
    std::vector<PairedDevice> devices = agent_.pairedDevices();
    std::optional<PairedDevicesProblem> problem = agent_.pairedDevicesProblem();
    // Skipping equal data keeps the rows, and a button the user may be pressing, alive through
    // model changes that have nothing to do with devices.
    if (devices == shown_ && problem == shownProblem_) {
        return;
    }
    // Stored before `rebuild`, which draws from these members and not from the model.
    shown_ = std::move(devices);
    shownProblem_ = std::move(problem);
    rebuild();
}

// Reports the devices as seen only when the view really comes on screen with at least one. That
// includes the moment when `rebuild` makes a hidden view visible inside an open menu, and `shown_`
// already holds the new list by then.
void PairedDevicesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_.empty()) {
        agent_.devicesSeen();
    }
}

void PairedDevicesView::rebuild() {
    // Deletes the old rows with everything in them, the problem label included, which is why
    // `problem_` is reset just below.
    delete rows_;
    rows_ = new QWidget(this);
    problem_ = nullptr;
    auto* rows = new QVBoxLayout(rows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    layout_->addWidget(rows_);
    // Hides the whole view, divider and heading too, when there is neither a device nor a problem
    // to show.
    setVisible(!shown_.empty() || shownProblem_.has_value());

    if (shownProblem_) {
        problem_ =
            new QLabel(breakablePath(QString::fromStdString(shownProblem_->description())), rows_);
        problem_->setObjectName(QStringLiteral("problem"));
        problem_->setTextFormat(Qt::PlainText);
        problem_->setWordWrap(true);
        setTextStyle(problem_, TextStyle::caption);
        setTextColor(problem_, redColor());
        rows->addWidget(problem_);
    }
    // Counts the names first, so that each row knows whether its name is shared. With two devices
    // called "iPhone" and one "iPad" the counts are 2 and 1, and only the two iPhones get the line
    // that tells them apart.
    std::map<std::string, int> named;
    for (const PairedDevice& device : shown_) {
        ++named[device.name];
    }
    for (const PairedDevice& device : shown_) {
        addRow(device, named[device.name] > 1);
    }
}

void PairedDevicesView::addRow(const PairedDevice& device, bool nameShared) {
    auto* row = new QWidget(rows_);
    row->setObjectName(QStringLiteral("device"));
    row->setToolTip(QString::fromStdString(deviceLine(device)));
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(kSpacing);
    grid->setVerticalSpacing(1);

    auto* icon = new QLabel(row);
    icon->setPixmap(QIcon(QStringLiteral(":/icons/iphone.svg")).pixmap(kIconSide, kIconSide));
    auto* forget = new QPushButton(uiText("Olvidar…"), row);
    forget->setObjectName(QStringLiteral("forget"));
    makeBorderless(forget, forget->palette().color(QPalette::Link));
    forget->setCursor(Qt::PointingHandCursor);
    setTextStyle(forget, TextStyle::caption);
    // The device is captured by value: `shown_` is replaced on a change, and a reference into it
    // would dangle.
    connect(forget, &QPushButton::clicked, this,
            [this, device, nameShared] { confirmForget(device, nameShared); });

    auto* name = new QLabel(row);
    name->setObjectName(QStringLiteral("name"));
    name->setTextFormat(Qt::PlainText);
    // What is left for the name beside the icon, two gaps and the button. With a width of 308 and
    // a button 60 wide: 308 - 14 - 2 * 6 - 60 = 222. The button is made first because its width is
    // needed here.
    const int nameWidth = width_ - kIconSide - 2 * kSpacing - forget->sizeHint().width();
    name->setText(name->fontMetrics().elidedText(QString::fromStdString(device.name),
                                                 Qt::ElideRight, nameWidth));

    grid->addWidget(icon, 0, 0, Qt::AlignVCenter);
    grid->addWidget(name, 0, 1);
    grid->addWidget(forget, 0, 2, Qt::AlignRight);
    // The details start under the name and span its column and the button's, leaving the icon's
    // column empty.
    grid->addWidget(
        detailLabel(uiText("Visto por última vez: %1").arg(shownMinute(device.lastSeen)), "seen",
                    row),
        1, 1, 1, 2);
    if (nameShared) {
        // Both values go into one `arg` call, which replaces the markers in a single pass.
        grid->addWidget(detailLabel(uiText("Emparejado el %1 · id %2")
                                        .arg(shownDay(device.pairedAt),
                                             QString::fromStdString(deviceIdOf(device.key))),
                                    "distinction", row),
                        2, 1, 1, 2);
    }
    grid->setColumnStretch(1, 1);
    rows_->layout()->addWidget(row);
}

void PairedDevicesView::confirmForget(const PairedDevice& device, bool nameShared) {
    // One question at a time for the whole list: a click on another device's button brings the
    // open question forward, still about the first device.
    if (confirmation_) {
        confirmation_->raise();
        return;
    }
    const QString name = QString::fromStdString(device.name);
    const QString id = QString::fromStdString(deviceIdOf(device.key));
    // When the name is shared, the question also gives the id, so the user can tell which device
    // is meant. Name and id are filled in by one `arg` call, so a name that contains "%2" is shown
    // as it is.
    const QString question = nameShared ? uiText("¿Olvidar «%1» (%2)?").arg(name, id)
                                        : uiText("¿Olvidar «%1»?").arg(name);
    // A popup closes (and deletes this view) as soon as another window takes
    // the focus: there the dialogs stand on their own and outlive the view.
    QWidget* parent = window()->windowType() == Qt::Popup ? nullptr : this;
    confirmation_ =
        new QMessageBox(QMessageBox::Question, question, question, QMessageBox::NoButton, parent);
    // The question quotes the device's name, which must not be read as markup.
    confirmation_->setTextFormat(Qt::PlainText);
    confirmation_->setInformativeText(uiText("Tendrá que emparejarse de nuevo para conectarse."));
    QPushButton* forget = confirmation_->addButton(uiText("Olvidar"), QMessageBox::DestructiveRole);
    QPushButton* cancel = confirmation_->addButton(uiText("Cancelar"), QMessageBox::RejectRole);
    confirmation_->setDefaultButton(cancel);
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    AgentModel& agent = agent_;
    QMessageBox* dialog = confirmation_;
    // Uses no member of the view, which may be gone by now: the model is captured by reference,
    // and the name and id are copies. Tying the connection to the dialog keeps it alive even
    // without the view.
    connect(dialog, &QMessageBox::finished, dialog, [&agent, dialog, forget, parent, name, id] {
        if (dialog->clickedButton() != forget) {
            return;
        }
        // The device is forgotten by id, not by name, as names can repeat. A result that holds no
        // `ForgetError` counts as success and ends here without a message.
        const auto result = agent.forgetDevice(id.toStdString());
        const auto* error = std::get_if<ForgetError>(&result);
        if (!error) {
            return;
        }
        const QString title = uiText("No se pudo olvidar «%1»").arg(name);
        auto* failure =
            new QMessageBox(QMessageBox::Critical, title, title, QMessageBox::Ok, parent);
        failure->setObjectName(QStringLiteral("forgetFailure"));
        failure->setTextFormat(Qt::PlainText);
        failure->setInformativeText(QString::fromStdString(error->description()));
        // What the agent says may quote a path or a name: never markup.
        if (auto* informative =
                failure->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            informative->setTextFormat(Qt::PlainText);
        }
        failure->setAttribute(Qt::WA_DeleteOnClose);
        failure->open();
    });
    confirmation_->open();
}

// Gives one entry per device row, in the order shown. A row without the label adds an empty
// string, so index i means the same device in `names`, `lastSeen` and `distinctions`.
QStringList PairedDevicesView::texts(const char* name) const {
    QStringList found;
    for (const QWidget* row : rows_->findChildren<QWidget*>(QStringLiteral("device"))) {
        const auto* label = row->findChild<QLabel*>(QLatin1String(name));
        found << (label ? label->text() : QString());
    }
    return found;
}

QStringList PairedDevicesView::names() const {
    return texts("name");
}

QStringList PairedDevicesView::lastSeen() const {
    return texts("seen");
}

QStringList PairedDevicesView::distinctions() const {
    return texts("distinction");
}

// In the same row order as `names`. The pointers are good only until the next `rebuild`, which
// deletes the buttons.
QList<QPushButton*> PairedDevicesView::forgetButtons() const {
    QList<QPushButton*> buttons;
    for (const QWidget* row : rows_->findChildren<QWidget*>(QStringLiteral("device"))) {
        buttons << row->findChild<QPushButton*>(QStringLiteral("forget"));
    }
    return buttons;
}

}  // namespace kelomar
