#pragma once
// The operator's message boxes: the styled box TMessageForm behind Pesan
// (information, warning, confirmation), and the error box that shows an error
// no handler caught.
#include <QColor>
#include <QDialog>
#include <QPoint>
#include <QString>

#include <exception>
#include <string>

#include "framework/util/Failure.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace lumora::gui {

// Glyph numbers of the boxes' icon set.
inline constexpr int kIconInformation = 90;
inline constexpr int kIconWarning = 87;
inline constexpr int kIconQuestion = 89;

// A borderless modal box: title bar with a close cross, icon, message, and
// Ok / Cancel at the bottom right. Created for one message and released after it.
class TMessageForm : public QDialog {
  Q_OBJECT

 public:
  explicit TMessageForm(QWidget* parent = nullptr);

  // The glyph `index` of the icon set drawn in `color`.
  void SetIcon(int index, const QColor& color);
  int IconIndex() const { return iconIndex_; }
  QColor IconColor() const { return iconColor_; }

  QLabel* CaptionLabel;
  QToolButton* CloseButton;
  QLabel* MessageImage;
  QLabel* MessageLabel;
  QPushButton* OkButton;
  QPushButton* CancelButton;

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CloseButtonClick();
  // Title text and close glyph follow whether the box is the active window.
  void scStyledForm1ChangeActive();

  QWidget* titleBar_;
  int iconIndex_ = kIconInformation;
  QColor iconColor_ = Qt::white;
  QPoint dragOffset_;
  bool dragging_ = false;
};

void InfoMessage(const QString& MsgCaption, const QString& Msg);
void PerhatianMessage(const QString& MsgCaption, const QString& Msg);
// The box's modal result (QDialog::Accepted for Ok).
int KonfirmasiMessage(const QString& MsgCaption, const QString& Msg);

// A text as the operator's boxes and balloons show it: each of its lines
// (CR LF between them) escaped as the log escapes it, backslashes kept, so no
// text sent from outside (an update server's names, a database's message)
// can break a line, turn the writing direction or hide part of itself.
QString ShownText(const QString& text);

// nId 1 information, 2 warning: true once the box is closed. 3 confirmation:
// true exactly when the operator pressed Ok. Any other nId shows nothing and
// gives false. The message ends at its first null character and is shown as
// ShownText gives it.
bool Pesan(int nId, const QString& cMessage);
bool Pesan(int nId, const std::string& cMessage);

// The error box of an error that no handler caught: the application's title
// as caption, the error's message as plain text, as ShownText gives it (an
// error may quote what came from outside).
void ShowErrorBox(const QString& message);

// Runs an event handler; an error escaping it is shown in the error box and
// the rest of the handler is skipped. Qt's event loop must never see an
// exception, so every handler of the operator's windows runs through here.
template <class F>
bool Guarded(F&& handler) {
  try {
    handler();
    return true;
  } catch (const std::exception& e) {
    ShowErrorBox(QString::fromStdString(MessageOf(e)));
  } catch (...) {
    ShowErrorBox(QStringLiteral("Unknown error"));
  }
  return false;
}

}  // namespace lumora::gui
