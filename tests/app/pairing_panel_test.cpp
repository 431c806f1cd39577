// SPDX-License-Identifier: Apache-2.0
#include "views/pairing_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPalette>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "fake_agent_model.h"
#include "pairing/pairing_info.h"
#include "pairing/qr_code.h"
#include "views/qr_image.h"

namespace kelomar::test {
namespace {

// Checks that the pairing panel's QR codes can be read back, that its parts stand in order, that
// copying puts the bare link on the clipboard, and that the agent's pairing window is held only
// while the panel shows its codes. The links come from one sample pairing, and the tests count on
// sampleLink and sampleBrowserLink giving the same text at each call. Painted codes are grabbed
// under a dark palette, then measured pixel by pixel or given to the zbarimg program; tests that
// need the program skip where it is not installed. The tests of holding and expiry use an agent of
// their own, so its counts start afresh.
PairingInfo sampleInfo() {
    return {std::string(32, 'a'), Bytes(32, 7), SecretBytes(32), "Mac de Ñandú & Co. #1+2",
            "wss://relay.example.org/base?x=1"};
}

// A real pairing link with everything that needs percent-escapes.
QString sampleLink() {
    // The escapes come from the name, with its accented letters, spaces, "&", "#" and "+", and
    // from the relay address, which has a query of its own.
    return QString::fromStdString(sampleInfo().link());
}

// The browser link of the same pairing.
QString sampleBrowserLink() {
    // The optional is dereferenced unchecked, so sampleInfo has to stay a pairing that yields a
    // browser link.
    return QString::fromStdString(*sampleInfo().browserLink());
}

bool hasZbar() {
    return !QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty();
}

// What zbarimg reads from `image`.
QString decoded(const QImage& image, const QString& folder) {
    // The name is fixed, so a second call with the same folder overwrites the first image. That
    // works because each call waits for zbarimg before it returns.
    const QString file = folder + "/qr.png";
    if (!image.save(file)) {
        return {};
    }
    QProcess zbar;
    // Callers compare the output exactly: --raw leaves out the symbol type before the data, and
    // -Sbinary keeps the bytes as they are, with no newline added.
    zbar.start(QStringLiteral("zbarimg"), {"--quiet", "--raw", "-Sbinary", file});
    // The result is not looked at: if zbarimg fails or overruns the 30 seconds, the text comes
    // back empty or partial and the caller's comparison fails.
    zbar.waitForFinished(30000);
    return QString::fromUtf8(zbar.readAllStandardOutput());
}

// The panel as a user of a dark desktop theme sees it.
QImage darkThemeGrab(PairingPanel& panel) {
    // The palette is set on the panel passed in, which keeps it after the call.
    QPalette dark = panel.palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    panel.setPalette(dark);
    panel.setAutoFillBackground(true);
    // Lays out a panel that was never shown. Callers read the geometry of its views after this
    // call, since before it those positions mean nothing.
    panel.adjustSize();
    // RGB32 makes every pixel opaque, so pixel() can be compared directly with qRgb(), which also
    // sets full alpha.
    return panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

// Qt Test runs all the functions on one object, so agent_ is shared and never reset. A test that
// counts openings therefore makes a local agent.
class PairingPanelTest : public QObject {
    Q_OBJECT

    FakeAgentModel agent_;

  private slots:
    void qrCodeReadsBackFromThePanelOnADarkTheme() {
        if (!hasZbar()) {
            QSKIP("zbarimg is not installed (zbar-tools)");
        }
        const QString link = sampleLink();
        PairingPanel panel(agent_, {link});
        QTemporaryDir folder;
        // The whole grab is decoded, which works because this panel has a single code; the output
        // for two would run together.
        QCOMPARE(decoded(darkThemeGrab(panel), folder.path()), link);
    }

    // Readers expect four modules of white around the code; on a dark theme
    // only the panel's own card gives them.
    void qrCodeHasAQuietZoneOfFourModules() {
        const QString link = sampleLink();
        // Encoded here separately, to learn how many modules the painted code is wide.
        const std::optional<QrCode> code = QrCode::encode(link.toUtf8().toStdString());
        QVERIFY(code);
        PairingPanel panel(agent_, {link});
        const QImage grab = darkThemeGrab(panel);
        // The view is a direct child of the panel, so its geometry is already in the grab's
        // coordinates, given a device pixel ratio of 1.
        const QRect card = panel.qrView()->geometry();

        // The code's own pixels are pure black; its corners are finder patterns.
        QRect modules;
        for (int y = card.top(); y <= card.bottom(); ++y) {
            for (int x = card.left(); x <= card.right(); ++x) {
                if (grab.pixel(x, y) == qRgb(0, 0, 0)) {
                    modules |= QRect(x, y, 1, 1);
                }
            }
        }
        // The finder patterns touch all four edges, so the black bounds are the whole code. A code
        // of 45 modules painted 180 pixels wide gives 4.0, but the result need not be whole, hence
        // the double.
        const double module = double(modules.width()) / code->size;
        QCOMPARE(modules.height(), modules.width());

        // White from the code's edge, through the middle of a finder pattern,
        // until the theme's background.
        const auto whiteRun = [&grab](QPoint from, QPoint step) {
            int run = 0;
            for (QPoint p = from + step;
                 grab.rect().contains(p) && grab.pixel(p) == qRgb(255, 255, 255); p += step) {
                ++run;
            }
            return run;
        };
        // A finder pattern is 7 modules wide, so its middle is 3.5 in: 14 pixels for a module of
        // 4. That line is dark at the outer edge, where each run has to start.
        const int finderMiddle = int(3.5 * module);
        const int left = whiteRun({modules.left(), modules.top() + finderMiddle}, {-1, 0});
        const int right = whiteRun({modules.right(), modules.top() + finderMiddle}, {1, 0});
        // The runs up and down use the left column, because a QR code has no finder pattern at its
        // bottom right corner.
        const int top = whiteRun({modules.left() + finderMiddle, modules.top()}, {0, -1});
        const int bottom = whiteRun({modules.left() + finderMiddle, modules.bottom()}, {0, 1});
        // With a module of 4 pixels each side needs at least 16 of white.
        for (const int quiet : {left, right, top, bottom}) {
            QVERIFY2(
                quiet >= 4 * module,
                qPrintable(QStringLiteral("%1 px of white, module %2 px").arg(quiet).arg(module)));
        }
    }

    void eachModuleIsEightPixels() {
        const QString link = sampleLink();
        const QByteArray bytes = link.toUtf8();
        const std::optional<QrCode> code = QrCode::encode(bytes.toStdString());
        const std::optional<QImage> image = qrImage(link);
        QVERIFY(code && image);
        // A code of 45 modules makes an image of 360 × 360, so the image has no margin of its own;
        // the quiet zone is left to the panel.
        QCOMPARE(image->size(), QSize(code->size, code->size) * 8);
        // Sharp modules: every 8 × 8 block is one colour, the code's.
        for (int y = 0; y < code->size; ++y) {
            for (int x = 0; x < code->size; ++x) {
                const QRgb expected = code->isDark(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
                // Two opposite corners stand for the block, for module 1 along a row the pixels 8
                // and 15. Smoothing or a shifted grid would show there.
                QCOMPARE(image->pixel(x * 8, y * 8), expected);
                QCOMPARE(image->pixel(x * 8 + 7, y * 8 + 7), expected);
            }
        }
    }

    void panelShowsItsItemsInOrder() {
        PairingPanel panel(agent_, {sampleLink()});
        auto* layout = static_cast<QVBoxLayout*>(panel.layout());
        QCOMPARE(layout->count(), 4);
        QCOMPARE(layout->itemAt(0)->widget(), panel.qrView());
        QCOMPARE(layout->itemAt(1)->widget()->objectName(), QStringLiteral("instruction"));
        QCOMPARE(layout->itemAt(2)->widget(), panel.copyButton());
        QCOMPARE(layout->itemAt(3)->widget()->objectName(), QStringLiteral("warning"));
        // The view has a fixed size, whatever the number of modules in the code.
        QCOMPARE(panel.qrView()->size(), QSize(220, 220));
        const auto* instruction = static_cast<QLabel*>(layout->itemAt(1)->widget());
        // The emphasis has to arrive as a tag, with no "**" markers left in the text.
        QVERIFY(instruction->text().contains(QStringLiteral("<b>+ → Escanear código QR</b>")));
        QVERIFY(!instruction->text().contains(QStringLiteral("**")));
        QCOMPARE(panel.copyButton()->text(), QStringLiteral("Copiar enlace de emparejamiento"));
    }

    void aTextTooLongForACodeLeavesTheRest() {
        // Lowercase letters need a QR code's byte mode, which ends at 2953 bytes. Capitals could
        // be packed more tightly, up to 4296, so the choice of letter matters.
        const QString tooLong(4000, QChar('x'));
        QVERIFY(!qrImage(tooLong));
        PairingPanel panel(agent_, {tooLong});
        // The view is missing rather than empty, so code that uses qrView() has to allow for null.
        QVERIFY(!panel.qrView());
        QCOMPARE(panel.layout()->count(), 3);
        panel.copyLink();
        QCOMPARE(QApplication::clipboard()->text(), tooLong);
    }

    // Each code reads back as its own link, the browser's smaller one too.
    void bothCodesReadBackFromThePanel() {
        if (!hasZbar()) {
            QSKIP("zbarimg is not installed (zbar-tools)");
        }
        PairingPanel panel(agent_, {sampleLink(), sampleBrowserLink()});
        QTemporaryDir folder;
        const QImage grab = darkThemeGrab(panel);
        // Cropped to one card at a time, so that zbarimg finds a single code in each image.
        QCOMPARE(decoded(grab.copy(panel.qrView()->geometry()), folder.path()), sampleLink());
        // This view sits inside the nested browser section, so its own geometry would be relative
        // to that section; mapTo gives its place in the panel.
        const QRect browserCard(panel.browserQrView()->mapTo(&panel, QPoint(0, 0)),
                                panel.browserQrView()->size());
        QCOMPARE(decoded(grab.copy(browserCard), folder.path()), sampleBrowserLink());
    }

    void browserLinkHasItsOwnCodeCopyAndWarning() {
        const QString app = sampleLink();
        const QString browser = sampleBrowserLink();
        PairingPanel panel(agent_, {app, browser});
        auto* layout = static_cast<QVBoxLayout*>(panel.layout());
        // The app's items as without it, then the browser's.
        QCOMPARE(layout->count(), 5);
        QCOMPARE(layout->itemAt(0)->widget(), panel.qrView());
        QCOMPARE(layout->itemAt(2)->widget(), panel.copyButton());
        QCOMPARE(layout->itemAt(4)->widget()->objectName(), QStringLiteral("browser"));
        QVERIFY(layout->itemAt(4)->widget()->isAncestorOf(panel.browserQrView()));
        QCOMPARE(panel.qrView()->size(), QSize(220, 220));
        QCOMPARE(panel.browserQrView()->size(), QSize(140, 140));
        QStringList warnings;
        // Both warnings carry the same object name, and the search walks the object tree, so the
        // comparison below also checks that the app's comes first.
        for (const QLabel* warning : panel.findChildren<QLabel*>(QStringLiteral("warning"))) {
            warnings << warning->text();
        }
        QCOMPARE(warnings, (QStringList{"Este código da acceso a este equipo: no lo compartas.",
                                        "Este enlace da acceso a este equipo: no lo compartas."}));

        QApplication::clipboard()->setText(QStringLiteral("old"));
        panel.show();  // lays out the nested section, so that the click lands
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QTest::mouseClick(panel.browserCopyButton(), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->mimeData()->text(), browser);
        // Plain text is the one format offered, so a paste cannot pick up markup or a styled
        // version of the link.
        QCOMPARE(QApplication::clipboard()->mimeData()->formats(),
                 QStringList{QStringLiteral("text/plain")});
        // Each copy button keeps its own state: copying the browser link leaves the app's button
        // as it was.
        QVERIFY(panel.browserCopied());
        QVERIFY(!panel.copied());
        QCOMPARE(panel.browserCopyButton()->text(), QStringLiteral("Enlace copiado"));
        QCOMPARE(panel.copyButton()->text(), QStringLiteral("Copiar enlace de emparejamiento"));

        // Without it, the app's part stays as it was.
        QWidget* appCode = panel.qrView();
        panel.setLinks({app, std::nullopt});
        QVERIFY(!panel.browserQrView());
        QVERIFY(!panel.browserCopyButton());
        QCOMPARE(layout->count(), 4);
        QCOMPARE(panel.qrView(), appCode);
    }

    void holdsThePairingWindowExactlyWhileShown() {
        FakeAgentModel agent;
        auto panel = std::make_unique<PairingPanel>(agent, PairingLinks{sampleLink()});
        // Building the panel opens nothing; showing it does.
        QVERIFY(agent.openPairings.empty());
        panel->show();
        QCOMPARE(agent.openPairings.size(), 1u);
        QVERIFY(panel->holdsPairing());
        panel->hide();
        QVERIFY(agent.openPairings.empty());
        QVERIFY(!panel->holdsPairing());
        panel->show();
        QCOMPARE(agent.openPairings.size(), 1u);
        // openPairings holds what is open now, while pairingOpens keeps counting, so the second
        // showing was a new opening.
        QCOMPARE(agent.pairingOpens, 2);
        // Destroyed while shown, with no hide first, so the destructor's path has to end the
        // opening.
        panel.reset();
        QVERIFY(agent.openPairings.empty());
        QCOMPARE(agent.strayCloses, 0);

        // Inside a window: the window's showing is the panel's.
        QWidget window;
        new PairingPanel(agent, {sampleLink()}, &window);
        QVERIFY(agent.openPairings.empty());
        window.show();
        QCOMPARE(agent.openPairings.size(), 1u);
        window.hide();
        QVERIFY(agent.openPairings.empty());
        window.show();
        QCOMPARE(agent.openPairings.size(), 1u);
        QCOMPARE(agent.strayCloses, 0);
    }

    void anOpeningPastTheAgentsLimitHidesTheCodes() {
        FakeAgentModel agent;
        PairingPanel panel(agent, {sampleLink(), sampleBrowserLink()});
        // Set before show(), so that the very first opening runs out quickly.
        panel.setOpeningLength(std::chrono::milliseconds(20));
        panel.show();
        QVERIFY(!panel.showAgainButton());
        QTRY_VERIFY(panel.isExpired());
        QVERIFY(agent.openPairings.empty());
        QVERIFY(!panel.holdsPairing());
        // The codes and copy buttons still exist after expiry; they are hidden, not removed.
        for (QWidget* code :
             {panel.qrView(), panel.browserQrView(), static_cast<QWidget*>(panel.copyButton()),
              static_cast<QWidget*>(panel.browserCopyButton())}) {
            QVERIFY(!code->isVisible());
        }
        QVERIFY(panel.showAgainButton()->isVisible());
        QCOMPARE(panel.showAgainButton()->text(), QStringLiteral("Mostrar el código otra vez"));

        // Off screen and back on: still hidden, nothing held, until asked.
        panel.hide();
        panel.show();
        QVERIFY(panel.isExpired());
        QVERIFY(agent.openPairings.empty());

        // A new link while hidden stays hidden.
        panel.setLinks({sampleLink() + QStringLiteral("x"), sampleBrowserLink()});
        QVERIFY(!panel.qrView()->isVisible());

        // Lengthened before the click; with 20 ms the new opening could run out before the checks
        // below.
        panel.setOpeningLength(std::chrono::minutes(10));
        QTest::mouseClick(panel.showAgainButton(), Qt::LeftButton);
        QVERIFY(!panel.isExpired());
        QCOMPARE(agent.openPairings.size(), 1u);
        QVERIFY(panel.qrView()->isVisible());
        QVERIFY(panel.browserQrView()->isVisible());
        QVERIFY(!panel.showAgainButton()->isVisible());
        QCOMPARE(agent.strayCloses, 0);
    }

    // Each showing has its own limit: off screen the clock stops.
    void aHiddenPanelDoesNotExpire() {
        FakeAgentModel agent;
        PairingPanel panel(agent, {sampleLink()});
        panel.setOpeningLength(std::chrono::milliseconds(30));
        panel.show();
        panel.hide();
        // Twice the 30 ms limit, so a clock still running while hidden would have expired the
        // panel by now.
        QTest::qWait(60);
        QVERIFY(!panel.isExpired());
        // Unlike a panel that has expired, one that was merely hidden opens again by itself, and
        // its limit then applies as usual.
        panel.show();
        QVERIFY(panel.holdsPairing());
        QTRY_VERIFY(panel.isExpired());
    }

    void copyPutsExactlyTheLinkOnTheClipboard() {
        QApplication::clipboard()->setMimeData(new QMimeData);
        auto* before = new QMimeData;
        // Two formats are put there first: a copy that only replaced the text would leave
        // text/html behind and fail the check of formats. The clipboard owns the data once it is
        // set, so nothing is deleted here.
        before->setHtml(QStringLiteral("<b>old</b>"));
        before->setText(QStringLiteral("old"));
        QApplication::clipboard()->setMimeData(before);

        const QString link = sampleLink();
        PairingPanel panel(agent_, {link});
        QTest::mouseClick(panel.copyButton(), Qt::LeftButton);
        // This pointer belongs to the clipboard and is read before the next change of contents,
        // after which it may no longer be valid.
        const QMimeData* now = QApplication::clipboard()->mimeData();
        QCOMPARE(now->text(), link);
        QCOMPARE(now->formats(), QStringList{QStringLiteral("text/plain")});
        QVERIFY(panel.copied());
        QCOMPARE(panel.copyButton()->text(), QStringLiteral("Enlace copiado"));

        // The button already says the link was copied, yet a second click has to copy again, since
        // something else may have replaced it.
        QApplication::clipboard()->setText(QStringLiteral("something else"));
        QTest::mouseClick(panel.copyButton(), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), link);
        QCOMPARE(panel.copyButton()->text(), QStringLiteral("Enlace copiado"));

        // The copied state belongs to one panel: a new one starts with the usual label although
        // the agent is the same and the link is still on the clipboard.
        PairingPanel fresh(agent_, {link});
        QCOMPARE(fresh.copyButton()->text(), QStringLiteral("Copiar enlace de emparejamiento"));
    }
};

}  // namespace kelomar::test

QTEST_MAIN(kelomar::test::PairingPanelTest)
#include "pairing_panel_test.moc"
