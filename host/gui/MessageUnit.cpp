/*
 * Builds and shows the operator's message boxes. TMessageForm is a frameless, fixed-size modal
 * dialog laid out as a title bar, a body with the icon beside the message, and a button bar.
 * ShowBox creates one form on the stack for each message. It fills the form, hides Cancel unless
 * it is a confirmation, centres the form and returns the result of exec. Pesan cuts the text at
 * its first null, escapes it with ShownText, beeps and picks the box by nId. ShowErrorBox uses a
 * stock critical QMessageBox in place of the styled form.
 */
#include "host/gui/MessageUnit.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "framework/util/Log.h"

namespace lumora::gui {
namespace {

// The body gets the height the bars leave: 178 minus 2 for the outer 1-pixel margins, minus 33 for
// the title bar and 50 for the button bar, is 93. After its own 6 + 6 margins that leaves 81
// pixels, enough for the 73-pixel icon.
constexpr int kWidth = 460;
constexpr int kHeight = 178;
constexpr int kTitleHeight = 33;
constexpr int kButtonBarHeight = 50;

const QColor kTitleInactive(166, 211, 255);
const QColor kWarningRed(255, 64, 64);
// The close cross drops to about 59% opacity while the box is not the active window.
constexpr double kInactiveCloseOpacity = 150.0 / 255.0;

// The glyphs of the icon set: information, warning and question, outlined in
// the icon's colour on a transparent ground.
QPixmap DrawGlyph(int index, const QColor& color) {
  // The canvas matches the fixed 72 x 73 size of MessageImage, so the pixmap is shown unscaled.
  QPixmap pm(72, 73);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, 4);
  p.setPen(pen);
  const QRectF box(8, 8, 56, 56);
  QString mark = QStringLiteral("i");
  // Only kIconWarning gets the triangle. Every other index gets the circle, with "?" for
  // kIconQuestion and "i" for anything else, so an unknown index draws the information glyph.
  if (index == kIconWarning) {
    QPainterPath triangle;
    triangle.moveTo(36, 8);
    triangle.lineTo(66, 62);
    triangle.lineTo(6, 62);
    triangle.closeSubpath();
    p.drawPath(triangle);
    mark = QStringLiteral("!");
  } else {
    p.drawEllipse(box);
    if (index == kIconQuestion) mark = QStringLiteral("?");
  }
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(index == kIconWarning ? 30 : 34);
  f.setBold(true);
  p.setFont(f);
  // The warning mark is placed in the triangle's lower band, from its base edges (x 6 to 66) up to
  // y 22, where the triangle is wide enough for it.
  const QRectF markBox = index == kIconWarning ? QRectF(6, 22, 60, 40) : box;
  p.drawText(markBox, Qt::AlignCenter, mark);
  return pm;
}

// The title: a text wider than its room ends in an ellipsis instead of
// being cut off mid-letter under the close button.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  // The caption's size policy is Ignored, so the layout can give it less width than its text
  // needs. This paint elides the text to the width it actually got.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect room = contentsRect();
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(room, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
  }
};

// A modal widget comes first, so a box opened from inside another modal dialog stacks over that
// dialog. With no active window the parent is null and the box stands alone.
QWidget* BoxParent() {
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  return QApplication::activeWindow();
}

// The position is the available area's centre minus half the fixed size. For an area of (0, 0,
// 1920, 1040) the centre is (959, 519), so the box moves to (729, 430).
void CentreOnScreen(QWidget* w) {
  QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

int ShowBox(const QString& caption, const QString& text, int icon, const QColor& color,
            bool withCancel) {
  // The form lives only for this call and is destroyed once exec returns.
  TMessageForm box(BoxParent());
  box.CaptionLabel->setText(caption);
  box.MessageLabel->setText(text);
  box.SetIcon(icon, color);
  box.CancelButton->setVisible(withCancel);
  CentreOnScreen(&box);
  // Accepted comes only from Ok. Cancel, the close cross and Esc all reject.
  return box.exec();
}

}  // namespace

TMessageForm::TMessageForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("MessageForm"));
  // There is no system title bar, so the own title bar and the event filter take over its job of
  // showing the caption and moving the box.
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setModal(true);
  setFixedSize(kWidth, kHeight);

  // The thin frame around the whole box.
  auto* frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("Frame"));
  frame->setGeometry(0, 0, kWidth, kHeight);
  // The style sheet on the frame reaches the child widgets by object name, so the names set below
  // must stay as they are.
  frame->setStyleSheet(QStringLiteral(
      "#Frame { background: #2d5f8f; border: 1px solid #0f2f4f; }"
      "#TitleBar { background: #1b4670; }"
      "#ButtonBar { background: #24527f; }"
      "#MessageLabel { color: white; }"
      "QPushButton { background: #f2f5f8; color: #1b2a38; border: 1px solid #0f2f4f;"
      "  border-radius: 3px; }"
      "QPushButton:hover { background: #ffffff; }"
      "QPushButton:focus { border: 2px solid #a6d3ff; }"
      "QToolButton { color: white; border: none; font: bold 15px 'Tahoma'; }"
      "QToolButton:hover { background: #c42b1c; }"));
  auto* outer = new QVBoxLayout(frame);
  outer->setContentsMargins(1, 1, 1, 1);
  outer->setSpacing(0);

  titleBar_ = new QWidget(frame);
  titleBar_->setObjectName(QStringLiteral("TitleBar"));
  // Without this attribute a plain QWidget does not paint its style-sheet background.
  titleBar_->setAttribute(Qt::WA_StyledBackground);
  titleBar_->setFixedHeight(kTitleHeight);
  auto* title = new QHBoxLayout(titleBar_);
  title->setContentsMargins(10, 0, 0, 0);
  CaptionLabel = new ElidedLabel(titleBar_);
  CaptionLabel->setObjectName(QStringLiteral("CaptionLabel"));
  QFont captionFont(QStringLiteral("Tahoma"));
  captionFont.setPixelSize(15);
  CaptionLabel->setFont(captionFont);
  CaptionLabel->setTextFormat(Qt::PlainText);
  CaptionLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  CaptionLabel->setMinimumWidth(0);
  // With an Ignored horizontal policy a long caption can neither widen the fixed box nor push the
  // close cross out of the bar.
  CaptionLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  CloseButton = new QToolButton(titleBar_);
  CloseButton->setObjectName(QStringLiteral("CloseButton"));
  CloseButton->setText(QString(QChar(0x2715)));
  CloseButton->setFixedSize(kTitleHeight + 12, kTitleHeight);
  // The cross never takes focus, so Enter and Space stay with the Ok button.
  CloseButton->setFocusPolicy(Qt::NoFocus);
  // This effect is the one that scStyledForm1ChangeActive dims.
  CloseButton->setGraphicsEffect(new QGraphicsOpacityEffect(CloseButton));
  title->addWidget(CaptionLabel, 1);
  title->addWidget(CloseButton);
  // Both the bar and the caption lying over it must start a drag, so each one is filtered.
  titleBar_->installEventFilter(this);
  CaptionLabel->installEventFilter(this);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(14, 6, 14, 6);
  body->setSpacing(14);
  MessageImage = new QLabel(frame);
  MessageImage->setObjectName(QStringLiteral("MessageImage"));
  MessageImage->setFixedSize(72, 73);
  MessageLabel = new QLabel(frame);
  MessageLabel->setObjectName(QStringLiteral("MessageLabel"));
  QFont messageFont(QStringLiteral("Tahoma"));
  messageFont.setPixelSize(13);
  MessageLabel->setFont(messageFont);
  MessageLabel->setTextFormat(Qt::PlainText);
  MessageLabel->setWordWrap(true);
  MessageLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  body->addWidget(MessageImage, 0, Qt::AlignVCenter);
  body->addWidget(MessageLabel, 1);

  auto* buttonBar = new QWidget(frame);
  buttonBar->setObjectName(QStringLiteral("ButtonBar"));
  buttonBar->setAttribute(Qt::WA_StyledBackground);
  buttonBar->setFixedHeight(kButtonBarHeight);
  auto* buttons = new QHBoxLayout(buttonBar);
  buttons->setContentsMargins(10, 10, 10, 10);
  buttons->setSpacing(8);
  buttons->addStretch(1);
  OkButton = new QPushButton(QStringLiteral("Ok"), buttonBar);
  OkButton->setObjectName(QStringLiteral("OkButton"));
  CancelButton = new QPushButton(QStringLiteral("Cancel"), buttonBar);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  for (QPushButton* b : {OkButton, CancelButton}) {
    b->setFixedSize(100, 30);
    buttons->addWidget(b);
  }
  // As the default button, Ok is pressed by Enter.
  OkButton->setDefault(true);

  outer->addWidget(titleBar_);
  outer->addLayout(body, 1);
  outer->addWidget(buttonBar);

  connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(CloseButton, &QToolButton::clicked, this, &TMessageForm::CloseButtonClick);

  SetIcon(kIconInformation, Qt::white);
  // The colours are set once here, because no activation change may have arrived yet when the box
  // first shows.
  scStyledForm1ChangeActive();
  OkButton->setFocus();
}

void TMessageForm::SetIcon(int index, const QColor& color) {
  iconIndex_ = index;
  iconColor_ = color;
  MessageImage->setPixmap(DrawGlyph(index, color));
}

void TMessageForm::CloseButtonClick() { reject(); }

void TMessageForm::scStyledForm1ChangeActive() {
  const bool active = isActiveWindow();
  QPalette pal = CaptionLabel->palette();
  pal.setColor(QPalette::WindowText, active ? QColor(Qt::white) : kTitleInactive);
  CaptionLabel->setPalette(pal);
  if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(CloseButton->graphicsEffect()))
    effect->setOpacity(active ? 1.0 : kInactiveCloseOpacity);
}

void TMessageForm::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) scStyledForm1ChangeActive();
  QDialog::changeEvent(event);
}

// A borderless box is moved by its title bar.
bool TMessageForm::eventFilter(QObject* watched, QEvent* event) {
  // The drag keeps the cursor's offset from the window's corner. Take a box at (700, 400) pressed
  // at (750, 410): the offset is (50, 10), and a move to (800, 500) places the box at (750, 490).
  if (watched == titleBar_ || watched == CaptionLabel) {
    // Only a mouse event is one: every other event passes through here too.
    auto mouse = [event] { return static_cast<QMouseEvent*>(event); };
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        if (mouse()->button() == Qt::LeftButton) {
          dragging_ = true;
          dragOffset_ = mouse()->globalPosition().toPoint() - frameGeometry().topLeft();
          return true;
        }
        break;
      case QEvent::MouseMove:
        if (dragging_) {
          move(mouse()->globalPosition().toPoint() - dragOffset_);
          return true;
        }
        break;
      case QEvent::MouseButtonRelease:
        // The release is not consumed. It only ends the drag, whichever button it came from.
        dragging_ = false;
        break;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void InfoMessage(const QString& MsgCaption, const QString& Msg) {
  ShowBox(MsgCaption, Msg, kIconInformation, Qt::white, false);
}

void PerhatianMessage(const QString& MsgCaption, const QString& Msg) {
  ShowBox(MsgCaption, Msg, kIconWarning, kWarningRed, false);
}

int KonfirmasiMessage(const QString& MsgCaption, const QString& Msg) {
  return ShowBox(MsgCaption, Msg, kIconQuestion, Qt::white, true);
}

QString ShownText(const QString& text) {
  // Only CR LF pairs survive as line breaks. A bare CR or LF stays inside its line and goes
  // through Escaped with the rest of it.
  QStringList lines = text.split(QStringLiteral("\r\n"));
  for (QString& line : lines)
    line = QString::fromStdString(Escaped(line.toStdString(), Backslash::Kept));
  return lines.join(QStringLiteral("\r\n"));
}

bool Pesan(int nId, const QString& cMessage) {
  QString text = cMessage;
  // Everything from the first null on is dropped, so "abc" followed by a null and "def" shows only
  // "abc".
  const auto nul = text.indexOf(QChar(u'\0'));
  if (nul >= 0) text.truncate(nul);
  text = ShownText(text);
  switch (nId) {
    case 1:
      QApplication::beep();
      InfoMessage(QStringLiteral("Informasi"), text);
      return true;
    case 2:
      QApplication::beep();
      PerhatianMessage(QStringLiteral("Perhatian"), text);
      return true;
    case 3:
      QApplication::beep();
      return KonfirmasiMessage(QStringLiteral("Konfirmasi"), text) == QDialog::Accepted;
    default:
      // An unknown nId neither beeps nor shows a box.
      return false;
  }
}

bool Pesan(int nId, const std::string& cMessage) {
  return Pesan(nId, QString::fromStdString(cMessage));
}

void ShowErrorBox(const QString& message) {
  // The caption is the application's name, and the text goes through the same ShownText escaping
  // as the styled boxes.
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), ShownText(message),
                  QMessageBox::Ok, BoxParent());
  box.setObjectName(QStringLiteral("ErrorBox"));
  // Never read as markup: a name in the message could otherwise restyle it or add a link.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace lumora::gui
