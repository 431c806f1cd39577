// SPDX-License-Identifier: Apache-2.0
#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "fake_agent_model.h"
#include "shell/app_delegate.h"
#include "shell/tray_icon.h"
#include "shell/tray_panel.h"
#include "views/agent_menu.h"
#include "views/agent_settings.h"
#include "views/agent_window.h"
#include "views/disclosure.h"
#include "views/paired_devices_view.h"

namespace kelomar::test {

// Checks the window, tray panel and tray icon over one fake model and one fake login item.
// AppDelegate makes and keeps the AgentWindow, while TrayPanel and TrayIcon are built by the tests
// from the same services(), so a change to the model must reach all of them. Several tests follow
// lifetimes: what survives a close, what a deleted panel leaves behind, and when an open pairing
// is given back. init() renews the fakes before each test, after the previous test's locals are
// gone.
class AppWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeAgentModel> agent_;
    std::unique_ptr<FakeLoginItem> loginItem_;
    // The delegate's callback reads this through `this` at the time it is called, so a test can
    // set it before or after delegate().
    bool hasPairedDevice_ = false;

    // Dereferences both pointers, so it can be used only once init() has run.
    MenuServices services() { return {*agent_, *loginItem_, {}}; }

    std::unique_ptr<AppDelegate> delegate() {
        return std::make_unique<AppDelegate>(services(), [this] { return hasPairedDevice_; });
    }

  private slots:
    void init() {
        agent_ = std::make_unique<FakeAgentModel>();
        loginItem_ = std::make_unique<FakeLoginItem>();
        hasPairedDevice_ = false;
    }

    void firstWindowOfAnUnpairedComputer() {
        auto app = delegate();
        // The delegate makes its window at the first showWindow(), not when it is constructed.
        QVERIFY(!app->window());
        app->showWindow(false);
        AgentWindow* window = app->window();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Kelomar Dovevev"));
        QCOMPARE(window->width(), 340);
        QVERIFY(window->menu()->pairingPanel());
        QVERIFY(!window->settingsSection()->isExpanded());
        // The footnote is the last item, whatever is open above it.
        window->setSettingsExpanded(true);
        // Looked up after the settings are expanded, so the check covers the layout with the
        // section open.
        QLayoutItem* last = window->layout()->itemAt(window->layout()->count() - 1);
        QVERIFY(last->widget()->findChild<QLabel*>(QStringLiteral("footnote")));
        QCOMPARE(window->width(), 340);
    }

    // Without a tray the footnote says so, also for a window made before the
    // delegate learnt it, and changes back when a tray appears.
    void footnoteSaysWhereTheApplicationGoes() {
        auto app = delegate();
        // No window exists yet, so the delegate has to remember this and pass it to the window it
        // makes next. The later calls change a window that is already there.
        app->setTrayShown(false);
        app->showWindow(false);
        // Finds the label again on each call, so no pointer is kept across a change of the
        // footnote.
        const auto footnote = [&app] {
            return app->window()->findChild<QLabel*>(QStringLiteral("footnote"))->text();
        };
        QVERIFY(
            footnote().startsWith(QStringLiteral("Este escritorio no tiene bandeja del sistema")));
        app->setTrayShown(true);
        QVERIFY(footnote().startsWith(
            QStringLiteral("Kelomar Dovevev sigue funcionando en la bandeja del sistema")));
        app->setTrayShown(false);
        QVERIFY(
            footnote().startsWith(QStringLiteral("Este escritorio no tiene bandeja del sistema")));
    }

    void pairedComputerOpensWithPairingClosed() {
        hasPairedDevice_ = true;
        auto app = delegate();
        app->showWindow(false);
        // pairingPanel() gives null while the section is closed, so a missing panel stands for a
        // closed section.
        QVERIFY(!app->window()->menu()->pairingPanel());
    }

    void closingHidesTheSameWindowWhichComesBack() {
        auto app = delegate();
        app->showWindow(false);
        AgentWindow* window = app->window();
        window->menu()->pairingSection()->setExpanded(false);
        // Closing must hide the window and not delete it, as the same pointer is used on the lines
        // below.
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        app->showWindow(false);
        QCOMPARE(app->window(), window);
        QVERIFY(window->isVisible());
        // hasPairedDevice_ is still false, for which a new window would open this section. Finding
        // it closed shows that the old state was kept and not worked out again.
        QVERIFY(!window->menu()->pairingSection()->isExpanded());
    }

    void settingsRequestOpensTheSettingsEveryTime() {
        auto app = delegate();
        app->showWindow(true);
        AgentWindow* window = app->window();
        QVERIFY(window->settingsSection()->isExpanded());
        QVERIFY(window->settingsSection()->content()->findChild<AgentSettings*>());
        // Undoes the first request, so the second one has to expand the section on a window that
        // already exists.
        window->settingsSection()->setExpanded(false);
        window->close();
        app->showWindow(true);
        QVERIFY(window->settingsSection()->isExpanded());
        // A plain show leaves the section as the user left it.
        app->showWindow(false);
        QVERIFY(window->settingsSection()->isExpanded());
    }

    void theWindowsOwnSettingsButtonOpensItsSettings() {
        auto app = delegate();
        app->showWindow(false);
        QTest::mouseClick(app->window()->menu()->settingsButton(), Qt::LeftButton);
        QVERIFY(app->window()->settingsSection()->isExpanded());
    }

    void panelAndWindowHaveTheirOwnMenus() {
        auto app = delegate();
        app->showWindow(false);
        hasPairedDevice_ = true;
        TrayPanel panel(services());
        QVERIFY(!panel.menu()->pairingSection()->isExpanded());
        // The two sections are set in opposite directions, panel open and then window closed. If
        // they shared their state, the second call would close the panel's section too.
        panel.menu()->pairingSection()->setExpanded(true);
        app->window()->menu()->pairingSection()->setExpanded(false);
        QVERIFY(panel.menu()->pairingPanel());
        // Both show the same agent.
        agent_->update([](FakeAgentModel& a) { a.live = {{"s-1", "iPad", Route::lan}}; });
        QCOMPARE(panel.menu()->sessionLines(), app->window()->menu()->sessionLines());
    }

    void unpairDialogOutlivesThePanel() {
        auto* panel = new TrayPanel(services());
        QTest::mouseClick(panel->menu()->unpairButton(), Qt::LeftButton);
        // QPointer turns null when the dialog is destroyed, which is how the test sees that it
        // outlives the panel and later goes away.
        QPointer<QMessageBox> dialog = panel->menu()->confirmation();
        QVERIFY(dialog);
        // The popup closes once the dialog takes the focus.
        delete panel;
        QVERIFY(dialog);
        // The button is found by its role, so the test does not depend on its text. The loop goes
        // on after the click and asks the dialog about the remaining buttons, so the dialog must
        // not be destroyed inside the click.
        for (QAbstractButton* button : dialog->buttons()) {
            if (dialog->buttonRole(button) == QMessageBox::DestructiveRole) {
                QTest::mouseClick(button, Qt::LeftButton);
            }
        }
        // The panel is already deleted, so the dialog's handler must reach the model without going
        // through it.
        QCOMPARE(agent_->unpairs, 1);
        QTRY_VERIFY(!dialog);
    }

    // openPairings goes 1, 0, 1, 0, 1, 0 as the code is shown and put away by the section, by
    // closing the window and by destroying the delegate. Openings are waited for, since they may
    // need the event loop; closings are checked at once.
    void theWindowHoldsThePairingWindowWhileItShowsTheCode() {
        auto app = delegate();
        app->showWindow(false);
        AgentWindow* window = app->window();
        QTRY_COMPARE(agent_->openPairings.size(), 1u);
        window->menu()->pairingSection()->setExpanded(false);
        QVERIFY(agent_->openPairings.empty());
        window->menu()->pairingSection()->setExpanded(true);
        QTRY_COMPARE(agent_->openPairings.size(), 1u);
        QVERIFY(window->close());
        QVERIFY(agent_->openPairings.empty());
        app->showWindow(false);
        QTRY_COMPARE(agent_->openPairings.size(), 1u);
        app.reset();
        QVERIFY(agent_->openPairings.empty());
        // closePairing() counts an id that is not open, so this fails if two of the ways to put
        // the code away both close the same id.
        QCOMPARE(agent_->strayCloses, 0);
    }

    void thePanelHoldsThePairingWindowUntilItCloses() {
        hasPairedDevice_ = true;
        // On the heap because the panel deletes itself after closing; the QPointer lets the test
        // wait for that.
        QPointer<TrayPanel> panel = new TrayPanel(services());
        panel->popUp(QPoint(200, 0));
        QVERIFY(agent_->openPairings.empty());
        panel->menu()->pairingSection()->setExpanded(true);
        QTRY_COMPARE(agent_->openPairings.size(), 1u);
        panel->close();
        // The pairing is given back during close(), without waiting for the panel to be destroyed.
        QVERIFY(agent_->openPairings.empty());
        QTRY_VERIFY(!panel);
        QCOMPARE(agent_->strayCloses, 0);
    }

    void forgetDialogOutlivesThePanel() {
        const PairedDevice device = pairedDevice(9, "iPad de casa");
        // Set before the panel is built and without changed(), so the panel reads the list while
        // it is constructed.
        agent_->paired = {device};
        auto* panel = new TrayPanel(services());
        // value(0) gives null for an empty list, where indexing would go out of range.
        QTest::mouseClick(panel->menu()->pairedDevices()->forgetButtons().value(0), Qt::LeftButton);
        QPointer<QMessageBox> dialog = panel->menu()->pairedDevices()->confirmation();
        QVERIFY(dialog);
        delete panel;
        QVERIFY(dialog);
        for (QAbstractButton* button : dialog->buttons()) {
            if (dialog->buttonRole(button) == QMessageBox::DestructiveRole) {
                QTest::mouseClick(button, Qt::LeftButton);
            }
        }
        QCOMPARE(agent_->forgetAsked, std::vector<std::string>{deviceIdOf(device.key)});
        QVERIFY(agent_->paired.empty());
        QTRY_VERIFY(!dialog);
    }

    void trayIconFollowsTheSessions() {
        auto app = delegate();
        // Declared after the delegate it refers to, so it is destroyed first.
        TrayIcon icon(services(), *app);
        QCOMPARE(icon.iconName(), QStringLiteral("display"));
        agent_->update([](FakeAgentModel& a) { a.live = {{"s-1", "iPad", Route::relay}}; });
        QCOMPARE(icon.iconName(), QStringLiteral("display.and.arrow.down"));
        agent_->update([](FakeAgentModel& a) { a.live.clear(); });
        QCOMPARE(icon.iconName(), QStringLiteral("display"));
    }
};

}  // namespace kelomar::test

QTEST_MAIN(kelomar::test::AppWindowTest)
#include "app_window_test.moc"
