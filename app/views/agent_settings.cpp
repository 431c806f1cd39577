// SPDX-License-Identifier: Apache-2.0
#include "views/agent_settings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "agent/default_relay.h"
#include "views/relay_address.h"
#include "views/text_style.h"

namespace kelomar {

// Keeps a text field and a switch in step with the model. Edits stay in the field until
// `applyRelay` checks them and hands them over, while the switch writes through at once. A change
// in the model updates the Apply button and the switch but does not reload the field, so a
// half-typed address survives it. The field is first filled after `textChanged` is connected, so
// that filling it also sets the button's state. The default button puts its address in the field
// and then applies it, so it passes the same check as a typed one.
AgentSettings::AgentSettings(AgentModel& agent, QWidget* parent)
    : QWidget(parent),
      agent_(agent),
      field_(new QLineEdit(this)),
      invalidLine_(new QLabel(uiText("La dirección debe empezar por wss:// o ws://"), this)),
      useDefault_(new QPushButton(uiText("Usar el servidor de Kelomar"), this)),
      apply_(new QPushButton(uiText("Aplicar"), this)),
      onlyPaired_(new QCheckBox(uiText("Solo dispositivos emparejados"), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* heading = new QLabel(uiText("Servidor de conexión remota"), this);
    setTextStyle(heading, TextStyle::callout);
    field_->setPlaceholderText(QStringLiteral("wss://relay.example.org"));
    field_->setClearButtonEnabled(false);
    setTextStyle(invalidLine_, TextStyle::caption);
    setTextColor(invalidLine_, redColor());
    invalidLine_->setWordWrap(true);
    invalidLine_->hide();

    auto* buttons = new QHBoxLayout;
    setTextStyle(useDefault_, TextStyle::caption);
    setTextStyle(apply_, TextStyle::caption);
    apply_->setDefault(true);
    buttons->addWidget(useDefault_);
    buttons->addStretch(1);
    buttons->addWidget(apply_);

    auto* help = new QLabel(uiText("Solo cambia esto si alojas tu propio servidor (carpeta relay/ "
                                   "del proyecto). Después vuelve a emparejar tus dispositivos."),
                            this);
    help->setWordWrap(true);
    setTextStyle(help, TextStyle::caption);
    setSecondaryColor(help);

    layout->addWidget(heading);
    layout->addWidget(field_);
    layout->addWidget(invalidLine_);
    layout->addLayout(buttons);
    layout->addWidget(help);

    auto* onlyPairedHelp = new QLabel(
        uiText("Un dispositivo nuevo solo puede conectarse mientras este equipo muestra el "
               "código de emparejamiento. Si lo desactivas, basta con tener el enlace."),
        this);
    onlyPairedHelp->setWordWrap(true);
    setTextStyle(onlyPairedHelp, TextStyle::caption);
    setSecondaryColor(onlyPairedHelp);
    layout->addSpacing(6);
    layout->addWidget(onlyPaired_);
    layout->addWidget(onlyPairedHelp);

    connect(field_, &QLineEdit::textChanged, this, &AgentSettings::updateApply);
    connect(field_, &QLineEdit::returnPressed, this, &AgentSettings::applyRelay);
    connect(apply_, &QPushButton::clicked, this, &AgentSettings::applyRelay);
    connect(useDefault_, &QPushButton::clicked, this, [this] {
        field_->setText(QString::fromUtf8(kDefaultRelayURL.data(),
                                          static_cast<qsizetype>(kDefaultRelayURL.size())));
        applyRelay();
    });
    connect(onlyPaired_, &QCheckBox::toggled, this,
            [this](bool only) { agent_.setOnlyPairedDevices(only); });
    connect(&agent_, &AgentModel::changed, this, &AgentSettings::updateApply);
    connect(&agent_, &AgentModel::changed, this, &AgentSettings::updateOnlyPaired);
    field_->setText(QString::fromStdString(agent_.relayURL()));
    updateOnlyPaired();
}

// Reached from Enter, the Apply button and the default button. A refused address stays in the
// field to be corrected, and the agent keeps its old one.
void AgentSettings::applyRelay() {
    const QString relay = trimmedRelayText(field_->text());
    invalid_ = !isRelayAddress(relay);
    // Set on both outcomes, so an accepted address also clears the line left by an earlier
    // refusal.
    invalidLine_->setVisible(invalid_);
    if (!invalid_) {
        agent_.setRelayURL(relay.toStdString());
    }
    // After the agent has its new address, so that the comparison sees it and the button greys out
    // when both match.
    updateApply();
}

void AgentSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Replaces whatever was typed but not applied. `invalid_` and the red line are left as they
    // are.
    field_->setText(QString::fromStdString(agent_.relayURL()));
}

void AgentSettings::updateOnlyPaired() {
    // The agent's value, without writing it back.
    const QSignalBlocker blocker(onlyPaired_);
    // `setChecked` would otherwise emit `toggled`, whose handler calls `setOnlyPairedDevices`.
    onlyPaired_->setChecked(agent_.onlyPairedDevices());
}

// The button is enabled only while applying would change something. Add a letter to the agent's
// address and it lights up; delete the letter and it goes grey again. The comparison uses the same
// trimmed text that `applyRelay` would send.
void AgentSettings::updateApply() {
    apply_->setEnabled(trimmedRelayText(field_->text()).toStdString() != agent_.relayURL());
}

}  // namespace kelomar
