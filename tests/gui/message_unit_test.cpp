// The message boxes behind Pesan and the error box, driven as the operator
// would: Ok, Cancel, the title bar's cross and Esc.
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <stdexcept>

#include "framework/util/TemolabsVAR.h"
#include "host/gui/MessageUnit.h"
#include "tests/gui/GuiTestSupport.h"

using namespace lumora;
using namespace lumora::guitest;

namespace {

// Maps an answer name to the action that ends the box: "ok", "cancel" and "cross" press the button
// with that object name, and any other string, "esc" included, sends an Escape key press to the
// box itself.
Action Answering(const QString& how) {
  if (how == "ok") return Press("OkButton");
  if (how == "cancel") return Press("CancelButton");
  if (how == "cross") return Press("CloseButton");
  return [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); };
}

}  // namespace

// Each slot builds its own ModalDriver, queues the answers with Then before the box opens, and
// afterwards reads from driver.shown what each box displayed: its kind, caption, text, icon and
// whether Cancel was there.
class MessageUnitTest : public QObject {
  Q_OBJECT

 private slots:
  // The rows trace the return value: information (1) and warning (2) return true however they are
  // closed, while confirmation (3) shows Cancel and returns true only for Ok; Cancel, the cross
  // and Esc all give false.
  void kinds_data() {
    QTest::addColumn<int>("nId");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("icon");
    QTest::addColumn<bool>("cancelShown");

    QTest::newRow("information, Ok") << 1 << "ok" << true << "Informasi" << 90 << false;
    QTest::newRow("information, cross") << 1 << "cross" << true << "Informasi" << 90 << false;
    QTest::newRow("information, Esc") << 1 << "esc" << true << "Informasi" << 90 << false;
    QTest::newRow("warning, Ok") << 2 << "ok" << true << "Perhatian" << 87 << false;
    QTest::newRow("warning, cross") << 2 << "cross" << true << "Perhatian" << 87 << false;
    QTest::newRow("confirmation, Ok") << 3 << "ok" << true << "Konfirmasi" << 89 << true;
    QTest::newRow("confirmation, Cancel") << 3 << "cancel" << false << "Konfirmasi" << 89 << true;
    QTest::newRow("confirmation, cross") << 3 << "cross" << false << "Konfirmasi" << 89 << true;
    QTest::newRow("confirmation, Esc") << 3 << "esc" << false << "Konfirmasi" << 89 << true;
  }

  void kinds() {
    QFETCH(int, nId);
    QFETCH(QString, answer);
    QFETCH(bool, result);
    QFETCH(QString, caption);
    QFETCH(int, icon);
    QFETCH(bool, cancelShown);

    ModalDriver driver;
    driver.Then(Answering(answer));
    // Pesan blocks until the queued answer closes the box, so its return value is the one the
    // answer produced.
    QCOMPARE(gui::Pesan(nId, QStringLiteral("Data sudah tersimpan")), result);
    QCOMPARE(driver.shown.size(), std::size_t{1});
    const Shown& s = driver.shown[0];
    QCOMPARE(s.kind, QStringLiteral("Pesan"));
    QCOMPARE(s.caption, caption);
    QCOMPARE(s.text, QStringLiteral("Data sudah tersimpan"));
    QCOMPARE(s.icon, icon);
    QCOMPARE(s.cancelButton, cancelShown);
  }

  // Ids 0, 4 and -1 fall outside the three kinds used above.
  void otherKindsShowNothing_data() {
    QTest::addColumn<int>("nId");
    QTest::newRow("0") << 0;
    QTest::newRow("4") << 4;
    QTest::newRow("-1") << -1;
  }

  void otherKindsShowNothing() {
    QFETCH(int, nId);
    ModalDriver driver;
    QCOMPARE(gui::Pesan(nId, QStringLiteral("x")), false);
    // The short wait gives a box that might open late a chance to appear before the list is
    // checked for emptiness.
    QTest::qWait(20);
    QVERIFY(driver.shown.empty());
  }

  void messageEndsAtNullCharacter() {
    ModalDriver driver;
    driver.Then(Press("OkButton"));
    // The explicit length of 15 keeps the NUL and the seven characters after it inside the
    // QString, so the shorter text expected below is Pesan's doing and not the literal's.
    QVERIFY(gui::Pesan(1, QString::fromUtf16(u"Koneksi\0rahasia", 15)));
    QCOMPARE(driver.shown.at(0).text, QStringLiteral("Koneksi"));
  }

  // Whatever a box is given, each of its lines shows as one line with every
  // control escaped: the program's own line breaks (CR LF) stay, backslashes
  // read as written.
  void messagesShowEscaped_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("own lines") << QStringLiteral("Lanjutkan\r\ndan pastikan ?") << QStringLiteral("Lanjutkan\r\ndan pastikan ?");
    QTest::newRow("sub-folder entry") << QStringLiteral("File sub\\file.zip") << QStringLiteral("File sub\\file.zip");
    QTest::newRow("terminal controls")
        << QString::fromUtf8("File x\x1b[2J\x1b]0;t\x07.zip") << QStringLiteral("File x\\x1b[2J\\x1b]0;t\\x07.zip");
    // A lone LF or CR, unlike the CR LF pair in the first row, is written out as \n or \r, so the
    // forged text stays on the same line.
    QTest::newRow("lone line breaks") << QStringLiteral("a\nerror: forged\rb") << QStringLiteral("a\\nerror: forged\\rb");
    QTest::newRow("direction override")
        << QString::fromUtf8("cod\xe2\x80\xae.zip") << QStringLiteral("cod\\u202e.zip");
    QTest::newRow("characters drawn as nothing")
        << QString::fromUtf8("set\xe2\x80\x8bup\xef\xbb\xbf.zip\xf3\xa0\x81\x81")
        << QStringLiteral("set\\u200bup\\ufeff.zip\\U000e0041");
  }
  void messagesShowEscaped() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    ModalDriver driver;
    driver.Then(Press("OkButton"));
    QVERIFY(gui::Pesan(1, message));
    QCOMPARE(driver.shown.at(0).text, shown);
  }

  void warningIconIsRed() {
    ModalDriver driver;
    QColor colour;
    // The colour is read while the box is still open, and accept() then closes it so Pesan can
    // return.
    driver.Then([&](QWidget* w) {
      colour = qobject_cast<gui::TMessageForm*>(w)->IconColor();
      qobject_cast<QDialog*>(w)->accept();
    });
    // This call goes through the std::string overload of Pesan.
    gui::Pesan(2, std::string("x"));
    QCOMPARE(colour, QColor(255, 64, 64));
  }

  // The box's shape: borderless 460 x 178, title bar 33, button bar 50, Ok
  // left of Cancel, 100 x 30 buttons, icon 72 x 73.
  void boxLayout() {
    gui::TMessageForm box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(box.size(), QSize(460, 178));
    QVERIFY(box.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(box.findChild<QWidget*>("TitleBar")->height(), 33);
    QCOMPARE(box.findChild<QWidget*>("ButtonBar")->height(), 50);
    QCOMPARE(box.OkButton->size(), QSize(100, 30));
    QCOMPARE(box.CancelButton->size(), QSize(100, 30));
    QVERIFY(box.OkButton->mapTo(&box, QPoint()).x() < box.CancelButton->mapTo(&box, QPoint()).x());
    // The Cancel button's left edge plus its 100 width must pass 440, so its right edge lies
    // within the last 20 pixels of the 460-wide box.
    QVERIFY(box.CancelButton->mapTo(&box, QPoint()).x() + 100 > 460 - 20);  // right-aligned
    QCOMPARE(box.MessageImage->size(), QSize(72, 73));
    QVERIFY(box.MessageLabel->wordWrap());
    QCOMPARE(box.OkButton->text(), QStringLiteral("Ok"));
    QCOMPARE(box.CancelButton->text(), QStringLiteral("Cancel"));
  }

  // A title too long for the title bar ends in an ellipsis; the label keeps
  // the whole text.
  void longTitleEndsInEllipsis() {
    gui::TMessageForm box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // "Perhatian " plus eight copies of a 14-character phrase makes 122 characters, far wider than
    // the title bar.
    const QString title = QStringLiteral("Perhatian ") + QStringLiteral("judul panjang ").repeated(8);
    box.CaptionLabel->setText(title);
    // The label's pixels for the full title are grabbed first and later compared with the pixels
    // of the text elided by hand; equal images show that the label draws the elided form itself.
    const QImage drawn = box.CaptionLabel->grab().toImage();
    const QString elided = box.CaptionLabel->fontMetrics().elidedText(
        title, Qt::ElideRight, box.CaptionLabel->contentsRect().width());
    QVERIFY(elided.endsWith(QChar(0x2026)));
    box.CaptionLabel->setText(elided);
    QCOMPARE(box.CaptionLabel->grab().toImage(), drawn);
    // Setting the full title again checks that text() returns it whole, even though it was drawn
    // shortened.
    box.CaptionLabel->setText(title);
    QCOMPARE(box.CaptionLabel->text(), title);
  }

  // The title is white while the box is the active window and light blue
  // when another window is.
  void titleFollowsActivation() {
    gui::TMessageForm box;
    box.show();
    box.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    QCOMPARE(box.CaptionLabel->palette().color(QPalette::WindowText), QColor(Qt::white));
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // QTRY_COMPARE retries until the colour changes or the timeout ends, because the change
    // follows the activation of the other window rather than happening at once.
    QTRY_COMPARE(box.CaptionLabel->palette().color(QPalette::WindowText), QColor(166, 211, 255));
  }

  void errorBoxShowsTheMessage() {
    // The error box's caption is the application name, so a known name is set here before it is
    // compared below.
    QCoreApplication::setApplicationName(QStringLiteral("API-Lumora Online Ver.1.0.0.1"));
    ModalDriver driver;
    driver.Then(Ok());
    bool ranOn = false;
    // Guarded returns false when the callable throws and shows the exception's message; ranOn
    // stays false because the throw leaves the lambda before the assignment.
    const bool ok = gui::Guarded([&] {
      throw std::runtime_error("'abc' is not a valid integer value");
      ranOn = true;
    });
    QVERIFY(!ok);
    QVERIFY(!ranOn);
    QCOMPARE(driver.shown.size(), std::size_t{1});
    QCOMPARE(driver.shown[0].kind, QStringLiteral("QMessageBox"));
    QCOMPARE(driver.shown[0].icon, int(QMessageBox::Critical));
    QCOMPARE(driver.shown[0].caption, QStringLiteral("API-Lumora Online Ver.1.0.0.1"));
    QCOMPARE(driver.shown[0].text, QStringLiteral("'abc' is not a valid integer value"));
  }

  // An error may quote what came from outside: it is shown escaped and as
  // plain text, never as markup.
  void errorBoxShowsPlainEscapedText() {
    ModalDriver driver;
    Qt::TextFormat format = Qt::AutoText;
    // The text format is recorded before Ok closes the box, while the QMessageBox still exists.
    driver.Then(Do([&](QWidget* box) {
      format = qobject_cast<QMessageBox*>(box)->textFormat();
      Ok()(box);
    }));
    gui::Guarded([] { throw std::runtime_error("'<b>1\x1b[2J</b>' is not a valid integer value"); });
    // The angle brackets come through as written, which only plain text keeps, while the control
    // character is written out as \x1b.
    QCOMPARE(driver.shown.at(0).text, QStringLiteral("'<b>1\\x1b[2J</b>' is not a valid integer value"));
    QCOMPARE(format, Qt::PlainText);
  }

  // A NUL byte in the quoted text ends neither the text nor the reason.
  void errorBoxShowsTheWholeMessage() {
    ModalDriver driver;
    driver.Then(Ok());
    // The string_view holds three bytes, the NUL included; unlike Pesan, which stops at a NUL, the
    // error text shows it as \x00 and goes on to the x.
    gui::Guarded([] { throw NotAnInteger(std::string_view("1\0x", 3)); });
    QCOMPARE(driver.shown.size(), std::size_t{1});
    QCOMPARE(driver.shown[0].text, QStringLiteral("'1\\x00x' is not a valid integer value"));
  }
};

LUMORA_GUI_TEST_MAIN(MessageUnitTest)
#include "message_unit_test.moc"
