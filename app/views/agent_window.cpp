// SPDX-License-Identifier: Apache-2.0
#include "views/agent_window.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

#include "views/agent_menu.h"
#include "views/agent_settings.h"
#include "views/disclosure.h"
#include "views/text_style.h"

namespace kelomar {
namespace {

// Stacks three parts in one fixed-width column: the menu, a collapsible settings section and a
// footnote, with dividers between them. The menu brings its own margins, while the other two get
// theirs from `padded`. The layout, not the caller, decides the window's size, so opening a
// section makes the window grow. The footnote's text is replaced later, when it is known whether
// there is a tray.
constexpr int kWindowMargin = 16;

// Wraps `content` in the window's 16-point margin at its full width.
QWidget* padded(QWidget* content, QWidget* parent) {
    auto* holder = new QWidget(parent);
    // The outer width is fixed at 340, which leaves the content 340 - 2 * 16 = 308, the same as
    // inside the menu.
    holder->setFixedWidth(AgentMenu::kWidth);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(kWindowMargin, kWindowMargin, kWindowMargin, kWindowMargin);
    layout->addWidget(content);
    content->setParent(holder);
    return holder;
}

// What the footnote says, with and without a tray to find the icon in.
QString footnoteText(bool trayShown) {
    return trayShown
               ? uiText(
                     "Kelomar Dovevev sigue funcionando en la bandeja del sistema aunque "
                     "cierres esta ventana. Si no ves su icono (una pantalla), puede que tu "
                     "escritorio no muestre la bandeja: vuelve a abrir la aplicación para ver "
                     "esta ventana.")
               : uiText(
                     "Este escritorio no tiene bandeja del sistema, así que Kelomar Dovevev no "
                     "muestra ningún icono. Sigue funcionando aunque cierres esta ventana: "
                     "vuelve a abrir la aplicación para verla.");
}

QWidget* footnote(QWidget* parent) {
    auto* note = new QWidget(parent);
    auto* layout = new QHBoxLayout(note);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* icon = new QLabel(note);
    icon->setPixmap(QIcon(QStringLiteral(":/icons/menubar.rectangle.svg")).pixmap(16, 16));
    // Starts with the tray wording; `setTrayShown` swaps it.
    auto* text = new QLabel(footnoteText(true), note);
    text->setObjectName(QStringLiteral("footnote"));
    text->setWordWrap(true);
    setTextStyle(text, TextStyle::caption);
    setSecondaryColor(text);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(text, 1);
    return note;
}

}  // namespace

// With `CustomizeWindowHint` the window asks only for the parts named here: a title, a close
// button and a minimize button, but no maximize button, as the size is fixed. The menu gets a copy
// of `services`, whose references still lead to the same model and login item.
AgentWindow::AgentWindow(MenuServices services, bool showPairing, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      menu_(new AgentMenu(services, showPairing, this)) {
    setWindowTitle(QStringLiteral("Kelomar Dovevev"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/kelomar-dovevev.svg")));

    // The factory below runs at each opening, long after the constructor has returned. Capturing
    // this reference reaches the model itself, not the `services` parameter, which is gone by
    // then.
    AgentModel& agent = services.agent;
    settings_ = new Disclosure(
        QStringLiteral(":/icons/gearshape.svg"), uiText("Configuración"),
        [&agent](QWidget* holder) { return new AgentSettings(agent, holder); }, 8, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Not resizable: the window takes the size its content asks for.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(menu_);
    layout->addWidget(makeDivider(this));
    layout->addWidget(padded(settings_, this));
    layout->addWidget(makeDivider(this));
    layout->addWidget(padded(footnote(this), this));
}

void AgentWindow::setTrayShown(bool shown) {
    // Looks the label up by the name given in `footnote`. The result is used without a check, so
    // the two names must stay the same.
    findChild<QLabel*>(QStringLiteral("footnote"))->setText(footnoteText(shown));
}

void AgentWindow::setSettingsExpanded(bool expanded) {
    // Opening builds a new `AgentSettings` through the factory; closing discards it along with any
    // unapplied edit.
    settings_->setExpanded(expanded);
}

}  // namespace kelomar
