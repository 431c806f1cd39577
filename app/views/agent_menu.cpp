// SPDX-License-Identifier: Apache-2.0
#include "views/agent_menu.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "agent/status_rows.h"
#include "views/disclosure.h"
#include "views/paired_devices_view.h"
#include "views/pairing_panel.h"
#include "views/status_row_view.h"
#include "views/text_style.h"
#include "views/unpair_failure.h"

namespace kelomar {
namespace {

// Builds the menu's widgets once, in the constructor, and from then on copies the model's state
// into them. Each `AgentModel::changed` runs `refresh`, which sets the rows, links, switch,
// sessions and pairing code. In the other direction, the switches and buttons call the model, the
// login item or the settings links. The session block is rebuilt on each refresh, while the
// pairing content is built by a factory that the disclosure holds. The two values the program
// writes itself, on the remote access and login switches, go in with signals blocked, so they are
// not taken for the user's clicks.
constexpr int kMenuMargin = 16;
// The width left between the margins: 340 - 2 * 16 = 308. The status rows and the paired devices
// list are both built to it.
constexpr int kInnerWidth = AgentMenu::kWidth - 2 * kMenuMargin;
constexpr int kLinkIndent = 18;

QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    makeBorderless(button, button->palette().color(QPalette::Link));
    button->setCursor(Qt::PointingHandCursor);
    setTextStyle(button, TextStyle::callout);
    return button;
}

QPushButton* borderlessButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    makeBorderless(button);
    setTextStyle(button, TextStyle::callout);
    return button;
}

// The browser link only while remote access is on: the viewer page
// reaches this computer through the relay alone.
std::optional<PairingLinks> pairingLinks(const AgentModel& agent) {
    // Without pairing info the result is empty, and that emptiness drives the rest:
    // `pairingContent` shows the waiting text, and `refresh` knows that an open panel no longer
    // fits.
    const std::optional<PairingInfo> pairing = agent.pairingInfo();
    if (!pairing) {
        return std::nullopt;
    }
    PairingLinks links{QString::fromStdString(pairing->link()), std::nullopt};
    if (agent.remoteAccessEnabled()) {
        if (const std::optional<std::string> browser = pairing->browserLink()) {
            links.browser = QString::fromStdString(*browser);
        }
    }
    return links;
}

// The pairing section's content: the code, or why there is none yet.
QWidget* pairingContent(AgentModel& agent, QWidget* holder) {
    // Chosen once per opening of the section. When links appear or vanish later, `refresh` closes
    // and reopens the section so that this choice is made again.
    if (std::optional<PairingLinks> links = pairingLinks(agent)) {
        return new PairingPanel(agent, std::move(*links), holder);
    }
    auto* waiting = new QLabel(
        uiText("El código aparecerá cuando la identidad del equipo esté guardada."), holder);
    waiting->setObjectName(QStringLiteral("pairingWaiting"));
    waiting->setWordWrap(true);
    waiting->setAlignment(Qt::AlignHCenter);
    setTextStyle(waiting, TextStyle::caption);
    setSecondaryColor(waiting);
    return waiting;
}

// Reads the computer's name once, when the menu is built; `refresh` does not touch the header.
QWidget* header(const AgentModel& agent, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* icon = new QLabel(row);
    icon->setPixmap(QIcon(QStringLiteral(":/icons/kelomar-dovevev.svg")).pixmap(34, 34));
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    auto* title = new QLabel(QStringLiteral("Kelomar Dovevev"), row);
    setTextStyle(title, TextStyle::headline);
    auto* computer = new QLabel(QString::fromStdString(agent.computerName()), row);
    // Plain text, since a label left to guess would render a name that looks like HTML as markup.
    computer->setTextFormat(Qt::PlainText);
    computer->setObjectName(QStringLiteral("computerName"));
    setTextStyle(computer, TextStyle::caption);
    setSecondaryColor(computer);
    names->addWidget(title);
    names->addWidget(computer);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    layout->addLayout(names);
    layout->addStretch(1);
    return row;
}

// An indented link under its status row.
QWidget* indented(QPushButton* link, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(kLinkIndent, 0, 0, 0);
    // Adding the link to this layout makes `holder` its parent. `refresh` and the link accessors
    // rely on that: they show, hide and test `parentWidget()`, so the indented line takes no room
    // while it is hidden.
    layout->addWidget(link);
    layout->addStretch(1);
    return holder;
}

}  // namespace

// Builds from top to bottom, since the order of the `addWidget` calls is the order on screen.
// `services` is moved into the member, so the body must use `services_`.
AgentMenu::AgentMenu(MenuServices services, bool showPairing, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), layout_(new QVBoxLayout(this)) {
    setFixedWidth(kWidth);
    layout_->setContentsMargins(kMenuMargin, kMenuMargin, kMenuMargin, kMenuMargin);
    layout_->setSpacing(14);
    layout_->addWidget(header(services_.agent, this));

    auto* status = new QWidget(this);
    auto* statusLayout = new QVBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(8);
    identityRow_ = new StatusRowView(kInnerWidth, status);
    // A reference to each pointer, so that the loop fills the array's own slots.
    for (StatusRowView*& row : rows_) {
        row = new StatusRowView(kInnerWidth, status);
    }
    devicesRow_ = new StatusRowView(kInnerWidth, status);
    sharingLink_ = linkButton(uiText("Abrir Ajustes de Compartir…"), status);
    localNetworkLink_ = linkButton(uiText("Permitir el acceso a la red local…"), status);
    statusLayout->addWidget(identityRow_);
    statusLayout->addWidget(rows_[0]);
    statusLayout->addWidget(indented(sharingLink_, status));
    statusLayout->addWidget(rows_[1]);
    statusLayout->addWidget(rows_[2]);
    statusLayout->addWidget(indented(localNetworkLink_, status));
    statusLayout->addWidget(devicesRow_);
    layout_->addWidget(status);
    // The connected devices go above it, right under the status block.
    pairedDevices_ = new PairedDevicesView(services_.agent, kInnerWidth, this);
    layout_->addWidget(pairedDevices_);
    connect(sharingLink_, &QPushButton::clicked, this, [this] { services_.links.openSharing(); });
    connect(localNetworkLink_, &QPushButton::clicked, this,
            [this] { services_.links.openLocalNetwork(); });

    layout_->addWidget(makeDivider(this));
    pairing_ = new Disclosure(
        QStringLiteral(":/icons/qrcode.svg"), uiText("Emparejar un iPhone o iPad"),
        [this](QWidget* holder) { return pairingContent(services_.agent, holder); }, 8, this);
    pairing_->setExpanded(showPairing);
    layout_->addWidget(pairing_);
    layout_->addWidget(makeDivider(this));

    launchAtLogin_ = new QCheckBox(uiText("Abrir al iniciar sesión"), this);
    // Set before `toggled` is connected, so that showing the present state does not register or
    // unregister the login item.
    launchAtLogin_->setChecked(services_.loginItem.isEnabled());
    connect(launchAtLogin_, &QCheckBox::toggled, this, &AgentMenu::onLaunchAtLoginToggled);
    remoteAccess_ = new QCheckBox(uiText("Permitir acceso fuera de casa"), this);
    connect(remoteAccess_, &QCheckBox::toggled, this,
            [this](bool enabled) { services_.agent.setRemoteAccessEnabled(enabled); });
    layout_->addWidget(launchAtLogin_);
    layout_->addWidget(remoteAccess_);

    auto* bottom = new QHBoxLayout;
    settings_ = borderlessButton(uiText("Configuración…"), this);
    unpair_ = borderlessButton(uiText("Desemparejar todo…"), this);
    auto* quit = borderlessButton(uiText("Salir"), this);
    bottom->addWidget(settings_);
    bottom->addStretch(1);
    bottom->addWidget(unpair_);
    bottom->addStretch(1);
    bottom->addWidget(quit);
    layout_->addLayout(bottom);
    connect(settings_, &QPushButton::clicked, this, &AgentMenu::settingsRequested);
    connect(unpair_, &QPushButton::clicked, this, &AgentMenu::confirmUnpair);
    connect(quit, &QPushButton::clicked, qApp, &QCoreApplication::quit);

    // Last, because `refresh` uses nearly every widget made above: the rows, both links, the
    // remote access switch, the paired devices and the pairing section.
    connect(&services_.agent, &AgentModel::changed, this, &AgentMenu::refresh);
    refresh();
}

QPushButton* AgentMenu::sharingLink() const {
    // Asks whether the holder was hidden on purpose, not whether it is on screen, so the answer is
    // right even before the menu is first shown.
    return sharingLink_->parentWidget()->isHidden() ? nullptr : sharingLink_;
}

QPushButton* AgentMenu::localNetworkLink() const {
    return localNetworkLink_->parentWidget()->isHidden() ? nullptr : localNetworkLink_;
}

StatusRowView* AgentMenu::devicesRow() const {
    return devicesRow_->isHidden() ? nullptr : devicesRow_;
}

StatusRowView* AgentMenu::identityRow() const {
    return identityRow_->isHidden() ? nullptr : identityRow_;
}

PairingPanel* AgentMenu::pairingPanel() const {
    // Searches the open content for a panel, so null covers both a closed section and one that
    // shows the waiting text.
    return pairing_->content() ? pairing_->content()->findChild<PairingPanel*>() : nullptr;
}

QStringList AgentMenu::sessionLines() const {
    QStringList lines;
    if (sessionsBlock_) {
        // Finds the labels by the object name that `updateSessions` gives them; the two must stay
        // the same. The icons and the heading lack that name and are left out.
        for (const QLabel* line :
             sessionsBlock_->findChildren<QLabel*>(QStringLiteral("session"))) {
            lines << line->text();
        }
    }
    return lines;
}

void AgentMenu::refresh() {
    const AgentModel& agent = services_.agent;
    const std::optional<bool> sharing = agent.screenSharingReachable();
    const IdentityState identity = agent.identityState();
    // The namespace is spelled out because the member function of the same name would hide the
    // free one.
    const std::optional<StatusRow> identityRow = kelomar::identityRow(identity);
    // The row's content is set before it is shown, and left as it was when there is nothing to
    // say, since it is hidden then.
    if (identityRow) {
        identityRow_->setRow(*identityRow);
    }
    identityRow_->setVisible(identityRow.has_value());
    const auto rows =
        statusRows(identity, sharing, agent.relayState(), agent.lanState(), agent.lanProblem());
    // `rows_` has three slots, so `statusRows` must not return more than three rows.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows_[i]->setRow(rows[i]);
    }
    // A list that is not used says why where the list would be: here only
    // the refusals.
    const std::optional<StatusRow> devices = kelomar::devicesRow(
        std::nullopt, agent.lastRefusedDevice(), std::chrono::system_clock::now());
    if (devices) {
        devicesRow_->setRow(*devices);
    }
    devicesRow_->setVisible(devices.has_value());
    // `sharing` has three states. Comparing with `false` leaves the link hidden while the answer
    // is still unknown, which `!sharing.value_or(false)` would not. An empty `openSharing` hides
    // it too, so the click handler never calls an empty function.
    sharingLink_->parentWidget()->setVisible(sharing == false && services_.links.openSharing);
    localNetworkLink_->parentWidget()->setVisible(agent.lanState() == LANState::needsPermission &&
                                                  services_.links.openLocalNetwork);
    {
        // Without the blocker, `setChecked` would emit `toggled` and write the model's own value
        // back to it in the middle of a refresh.
        const QSignalBlocker blocker(remoteAccess_);
        remoteAccess_->setChecked(agent.remoteAccessEnabled());
    }
    updateSessions();
    pairedDevices_->refresh();
    // A new identity or relay address makes a new link; the open panel
    // follows, and a code appears once the identity is stored.
    const std::optional<PairingLinks> links = pairingLinks(agent);
    // A panel whose links differ is updated in place. Otherwise an open section is rebuilt only
    // when panel and links disagree: no panel but links (false != true) swaps the waiting text for
    // a code, and a panel without links (true != false) does the reverse. When both agree nothing
    // happens, so ordinary refreshes leave the panel alone.
    if (PairingPanel* panel = pairingPanel();
        panel && links && (links->app != panel->link() || links->browser != panel->browserLink())) {
        panel->setLinks(*links);
    } else if (pairing_->isExpanded() && (panel != nullptr) != links.has_value()) {
        // Closing throws the content away and opening calls the factory again, which picks the
        // content for the present state.
        pairing_->setExpanded(false);
        pairing_->setExpanded(true);
    }
}

void AgentMenu::updateSessions() {
    const std::vector<ActiveSession> sessions = services_.agent.sessions();
    // Deleting the block takes its labels with it and removes it from the menu's layout. The
    // pointer is cleared at once because `sessionsBlock` and `sessionLines` read null as nobody
    // connected.
    delete sessionsBlock_;
    sessionsBlock_ = nullptr;
    if (sessions.empty()) {
        return;
    }
    sessionsBlock_ = new QWidget(this);
    auto* block = new QVBoxLayout(sessionsBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(4);
    block->addWidget(makeDivider(sessionsBlock_));
    auto* heading = new QLabel(uiText("Conectado ahora"), sessionsBlock_);
    setTextStyle(heading, TextStyle::caption);
    setSecondaryColor(heading);
    block->addWidget(heading);
    const QPixmap phone = QIcon(QStringLiteral(":/icons/iphone.svg")).pixmap(14, 14);
    for (const ActiveSession& session : sessions) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        // The labels belong to the block, not to the line's layout, so deleting the block frees
        // them all.
        auto* icon = new QLabel(sessionsBlock_);
        icon->setPixmap(phone);
        const QString route =
            session.route == Route::relay ? uiText("remoto") : uiText("red local");
        auto* text = new QLabel(
            QString::fromStdString(session.device) + QStringLiteral(" · ") + route, sessionsBlock_);
        text->setObjectName(QStringLiteral("session"));
        // The device's name is part of this text and must not be read as markup.
        text->setTextFormat(Qt::PlainText);
        line->addWidget(icon);
        line->addWidget(text, 1);
        block->addLayout(line);
    }
    // Right under the status block (the header, then the status block).
    layout_->insertWidget(2, sessionsBlock_);
}

// The switch has already moved when this runs. If the login item refuses, say when turning it on,
// the real state is read back and the switch returns to it; the blocker keeps that from calling
// this method again.
void AgentMenu::onLaunchAtLoginToggled(bool enabled) {
    if (services_.loginItem.setEnabled(enabled)) {
        return;
    }
    // Refused: the switch shows what is really registered, silently.
    const QSignalBlocker blocker(launchAtLogin_);
    launchAtLogin_->setChecked(services_.loginItem.isEnabled());
}

void AgentMenu::confirmUnpair() {
    // One question at a time: a second click brings the open dialog forward. The pointer clears
    // itself when the dialog is deleted, so the next click after that asks anew.
    if (confirmation_) {
        confirmation_->raise();
        return;
    }
    // A popup closes (and deletes the menu) as soon as another window takes
    // the focus: there the dialog stands on its own and outlives the menu.
    QWidget* parent = window()->windowType() == Qt::Popup ? nullptr : this;
    confirmation_ = new QMessageBox(
        QMessageBox::Warning, uiText("¿Desemparejar todos los dispositivos?"),
        uiText("¿Desemparejar todos los dispositivos?"), QMessageBox::NoButton, parent);
    confirmation_->setInformativeText(
        uiText("Se crean claves nuevas. Los iPhone y iPad emparejados tendrán que escanear el "
               "código QR otra vez."));
    QPushButton* destroy =
        confirmation_->addButton(uiText("Desemparejar"), QMessageBox::DestructiveRole);
    QPushButton* cancel = confirmation_->addButton(uiText("Cancelar"), QMessageBox::RejectRole);
    // Cancel is the default, so pressing Enter at once leaves the pairings alone.
    confirmation_->setDefaultButton(cancel);
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    // The handler below must not use `this`, which may be gone when the answer comes. It captures
    // the model itself through this reference, and the model outlives the menu.
    AgentModel& agent = services_.agent;
    QMessageBox* dialog = confirmation_;
    // The dialog is also the context object, so the connection lasts as long as the dialog rather
    // than the menu. `unpairAll` runs only if the destructive button was clicked, and the failure
    // message follows only if it returns false.
    connect(dialog, &QMessageBox::finished, dialog, [&agent, dialog, destroy, parent] {
        if (dialog->clickedButton() == destroy && !agent.unpairAll()) {
            showUnpairFailure(parent);
        }
    });
    // Returns at once, without a nested event loop; the answer arrives through `finished`.
    confirmation_->open();
}

}  // namespace kelomar
