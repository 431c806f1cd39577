// SPDX-License-Identifier: Apache-2.0
#include "views/pairing_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "views/qr_image.h"
#include "views/text_style.h"

namespace kelomar {
namespace {

// The app's code fills the panel's width; the browser's sits beside its text.
constexpr int kCardSide = 220;
constexpr int kBrowserCardSide = 140;
constexpr int kQuietZoneModules = 4;
constexpr qreal kCornerRadius = 12;

// The QR code on a white rounded square card, scaled to fill it but for the
// quiet zone of four modules a side that readers need (on a dark theme the
// card is all the white there is), without smoothing so the modules stay sharp.
class QrView : public QWidget {
  public:
    QrView(QImage image, int side, QWidget* parent)
        : QWidget(parent), image_(std::move(image)), cardSide_(side) {
        setFixedSize(side, side);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        painter.fillPath(card, Qt::white);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // The image carries no quiet zone and kQrModulePixels pixels a module, so this division
        // gives the code's module count.
        const int modules = image_.width() / kQrModulePixels;
        // The code and its two quiet zones together span modules + 8 modules. For 33 modules on
        // the 220 card: 220 * 33 / 41 = 177, which the next step makes 176, leaving margins of 22
        // where four modules take about 21.3.
        int side = cardSide_ * modules / (modules + 2 * kQuietZoneModules);
        side -= (cardSide_ - side) % 2;  // equal margins, none rounded below four modules
        const int margin = (cardSide_ - side) / 2;
        painter.drawImage(QRect(margin, margin, side, side), image_);
    }

  private:
    QImage image_;
    int cardSide_;
};

// The localized instruction marks its emphasis with "**"; show it in bold.
QString withBoldSpans(const QString& text) {
    // Escaping comes first: done after the replacement, it would turn the inserted bold tags into
    // visible text. It leaves the asterisks alone, so the pattern still finds them.
    QString html = text.toHtmlEscaped();
    // The lazy match ends a span at the nearest closing pair, so "**a** b **c**" gives two bold
    // spans, not one running from a to c. A pair without a partner stays as written.
    html.replace(QRegularExpression(QStringLiteral("\\*\\*(.+?)\\*\\*")),
                 QStringLiteral("<b>\\1</b>"));
    return html;
}

QLabel* warningLabel(const QString& text, QWidget* parent) {
    auto* warning = new QLabel(text, parent);
    warning->setObjectName(QStringLiteral("warning"));
    warning->setWordWrap(true);
    warning->setAlignment(Qt::AlignHCenter);
    setTextStyle(warning, TextStyle::caption2);
    setTextColor(warning, orangeColor());
    return warning;
}

QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    setTextStyle(label, TextStyle::caption);
    setSecondaryColor(label);
    return label;
}

}  // namespace

// Builds the parts that stay for the panel's whole life; the QR code and the browser section come
// from setLinks, and the note about hidden codes from the first expiry. No pairing is held yet:
// that waits for the show event.
PairingPanel::PairingPanel(AgentModel& agent, PairingLinks links, QWidget* parent)
    : QWidget(parent), agent_(agent), copyButton_(new QPushButton(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* instruction = captionLabel({}, this);
    instruction->setObjectName(QStringLiteral("instruction"));
    instruction->setTextFormat(Qt::RichText);
    instruction->setText(withBoldSpans(
        uiText("En el iPhone abre Kelomar, toca **+ → Escanear código QR** y apunta a este "
               "código. También puedes escanearlo con la app Cámara.")));
    instruction->setAlignment(Qt::AlignHCenter);

    setTextStyle(copyButton_, TextStyle::caption);
    connect(copyButton_, &QPushButton::clicked, this, &PairingPanel::copyLink);

    layout->addWidget(instruction);
    layout->addWidget(copyButton_, 0, Qt::AlignHCenter);
    layout->addWidget(
        warningLabel(uiText("Este código da acceso a este equipo: no lo compartas."), this));

    // One timeout for each start, so an opening expires once and the timer rests until holdPairing
    // starts it again.
    openingEnd_.setSingleShot(true);
    connect(&openingEnd_, &QTimer::timeout, this, &PairingPanel::expire);
    // Comes last because it inserts into the layout made above and gives the copy button its text.
    // links_ is still empty here, so the links passed in count as changed and their codes get
    // built.
    setLinks(std::move(links));
}

void PairingPanel::setLinks(PairingLinks links) {
    // Compared with the links still held, so an unchanged link keeps its widget. Deleting the old
    // view also takes it out of the layout.
    if (links.app != links_.app) {
        delete qrView_;
        qrView_ = nullptr;
        if (std::optional<QImage> image = qrImage(links.app)) {
            qrView_ = new QrView(std::move(*image), kCardSide, this);
            qrView_->setObjectName(QStringLiteral("qr"));
            static_cast<QVBoxLayout*>(layout())->insertWidget(0, qrView_, 0, Qt::AlignHCenter);
        }
    }
    if (links.browser != links_.browser) {
        setBrowserLink(links.browser);
    }
    // Stored only after both comparisons, which need the old links, and after setBrowserLink,
    // which reads from the argument being moved away here.
    links_ = std::move(links);
    updateCopyLabels();
    // A code inserted just now knows nothing of an expiry; this hides it if the panel has expired.
    // New links alone do not end that state.
    updateExpiry();
}

void PairingPanel::setBrowserLink(const std::optional<QString>& link) {
    // The section owns its code and its copy button, so both die with it and their pointers must
    // be cleared too, or updateCopyLabels would write to a deleted button.
    delete browserSection_;
    browserSection_ = nullptr;
    browserQrView_ = nullptr;
    browserCopyButton_ = nullptr;
    if (!link) {
        return;
    }
    browserSection_ = new QWidget(this);
    browserSection_->setObjectName(QStringLiteral("browser"));
    auto* section = new QVBoxLayout(browserSection_);
    section->setContentsMargins(0, 6, 0, 0);
    section->setSpacing(10);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    if (std::optional<QImage> image = qrImage(*link)) {
        browserQrView_ = new QrView(std::move(*image), kBrowserCardSide, browserSection_);
        browserQrView_->setObjectName(QStringLiteral("browserQr"));
        row->addWidget(browserQrView_, 0, Qt::AlignTop);
    }
    auto* words = new QVBoxLayout;
    words->setSpacing(4);
    auto* title = new QLabel(uiText("Desde un navegador"), browserSection_);
    setTextStyle(title, TextStyle::bodyMedium);
    // Made without text; setLinks calls updateCopyLabels afterwards, which also restores the
    // copied label on a rebuilt button.
    browserCopyButton_ = new QPushButton(browserSection_);
    setTextStyle(browserCopyButton_, TextStyle::caption);
    browserCopyButton_->setAccessibleName(uiText("Copiar enlace para el navegador"));
    connect(browserCopyButton_, &QPushButton::clicked, this, &PairingPanel::copyBrowserLink);
    words->addWidget(title);
    words->addWidget(captionLabel(
        uiText("Sin la app: escanéalo con la cámara o abre el enlace en cualquier navegador."),
        browserSection_));
    words->addSpacing(4);
    words->addWidget(browserCopyButton_, 0, Qt::AlignLeft);
    words->addStretch(1);
    row->addLayout(words, 1);
    section->addLayout(row);
    section->addWidget(warningLabel(uiText("Este enlace da acceso a este equipo: no lo compartas."),
                                    browserSection_));

    // Under the app's warning, above the note that the codes were hidden.
    auto* panelLayout = static_cast<QVBoxLayout*>(layout());
    // The note exists only after a first expiry. With code, instruction, button and warning at 0
    // to 3 and the note at 4, the section goes in at 4 and pushes the note to 5; without a note it
    // is appended.
    const int note = expiredNote_ ? panelLayout->indexOf(expiredNote_) : panelLayout->count();
    panelLayout->insertWidget(note, browserSection_);
}

void PairingPanel::copyLink() {
    // setText replaces whatever the clipboard held with this one text.
    QApplication::clipboard()->setText(links_.app);
    copied_ = true;
    updateCopyLabels();
}

void PairingPanel::copyBrowserLink() {
    // The button exists only with a link, but this method is public and may be called without one;
    // the clipboard is then left alone.
    if (!links_.browser) {
        return;
    }
    QApplication::clipboard()->setText(*links_.browser);
    browserCopied_ = true;
    updateCopyLabels();
}

void PairingPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // An expired panel that comes back on screen stays expired and holds nothing until showAgain
    // runs.
    if (!expired_) {
        holdPairing();
    }
}

void PairingPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Stopped together with the hold, so that a panel off screen cannot expire; the next show
    // starts a full length again.
    openingEnd_.stop();
    hold_.reset();
}

void PairingPanel::holdPairing() {
    // Show events may come twice (the window system's and Qt's own).
    if (hold_) {
        return;
    }
    hold_.emplace(agent_);
    // Starts with the hold, so the two cover the same span. The length is read here, so a change
    // to it counts from the next opening.
    openingEnd_.start(openingLength_);
}

void PairingPanel::expire() {
    // The agent ended the opening at the same moment; closing an ended one
    // does nothing.
    hold_.reset();
    expired_ = true;
    updateExpiry();
}

void PairingPanel::showAgain() {
    expired_ = false;
    updateExpiry();
    // Off screen only the flag is cleared, and the next show event takes the hold.
    if (isVisible()) {
        holdPairing();
    }
}

void PairingPanel::updateExpiry() {
    // The note is built once, at the first expiry, and later only shown or hidden.
    if (expired_ && !expiredNote_) {
        expiredNote_ = new QWidget(this);
        expiredNote_->setObjectName(QStringLiteral("expired"));
        auto* note = new QVBoxLayout(expiredNote_);
        note->setContentsMargins(0, 0, 0, 0);
        note->setSpacing(10);
        QLabel* why = captionLabel(
            uiText("Por seguridad, el código deja de mostrarse a los 10 minutos."), expiredNote_);
        why->setAlignment(Qt::AlignHCenter);
        showAgain_ = new QPushButton(uiText("Mostrar el código otra vez"), expiredNote_);
        setTextStyle(showAgain_, TextStyle::caption);
        connect(showAgain_, &QPushButton::clicked, this, &PairingPanel::showAgain);
        note->addWidget(why);
        note->addWidget(showAgain_, 0, Qt::AlignHCenter);
        layout()->addWidget(expiredNote_);
    }
    for (int i = 0; i < layout()->count(); ++i) {
        // Only the panel's direct widgets are switched; the browser section's contents follow
        // their parent.
        if (QWidget* item = layout()->itemAt(i)->widget(); item && item != expiredNote_) {
            item->setVisible(!expired_);
        }
    }
    if (expiredNote_) {
        expiredNote_->setVisible(expired_);
    }
}

void PairingPanel::updateCopyLabels() {
    copyButton_->setText(copied_ ? uiText("Enlace copiado")
                                 : uiText("Copiar enlace de emparejamiento"));
    if (browserCopyButton_) {
        browserCopyButton_->setText(browserCopied_ ? uiText("Enlace copiado")
                                                   : uiText("Copiar enlace"));
    }
}

}  // namespace kelomar
