#pragma once
// The base form of the settings dialogs: Enter moves on, Esc cancels, the
// window is dragged by its labels, required fields are yellow, a view-only
// mode, and the label customisation (captions, tags and hints of a form's
// labels and edits kept in the table label_form and edited by an administrator
// with a right click).
#include <QDialog>
#include <QPoint>
#include <QSet>
#include <QString>

#include <string>

#include "host/core/ServerHost.h"

class QLabel;

namespace lumora::gui {

// The operator's user name in the label editor's checks and stores. Nothing
// in this program signs an operator in, so it stays empty.
inline const std::string cNamaUser;

// Fixes the process's number and date forms of the C library: "." before
// decimals, no locale-dependent dates. The toolkit takes the desktop's locale
// when the application starts (a decimal comma under id_ID, for one), and
// nothing in the program may follow it. The main window sets this when it is
// created, every dialog again when it is created.
void SetProcessFormats();

// A widget's Tag (0 when unset). Tag 1 marks a required field; the label
// customisation can change it.
int TagOf(const QObject* o);
void SetTag(QObject* o, int tag);

class Tfr_template : public QDialog {
  Q_OBJECT

 public:
  // `formName` is the form's component name: the label files and the rows
  // of label_form are kept under it.
  Tfr_template(ServerHost& host, const QString& formName, QWidget* parent = nullptr);

  // The full-size panel that holds a derived dialog's controls.
  QWidget* scGPPanel1;
  // The opener disables it to put the dialog into view-only mode.
  QLabel* lbl_view_only;

  // label.ini and the form's own label file, in the program's folder.
  const std::string& cLabelIni() const { return cLabelIni_; }
  const std::string& cNewLabelIni() const { return cNewLabelIni_; }
  const DisplaySettings& GridColours() const { return colours_; }

 protected:
  // A derived dialog runs this first in its own creation, once its controls exist.
  void FormCreate();
  // Required fields yellow, or everything read-only in view-only mode.
  void FormActivate();

  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

  ServerHost& host_;

 private:
  void GetTemoGlobalSetting();
  void AssignJudulEvent();
  // Returns true when the key was taken.
  bool FormKeyPress(QWidget* target, QKeyEvent* e);
  // Left button: drag the window. Right button: the label editor.
  bool judulMouseDown(QWidget* sender, QMouseEvent* e);
  void StartDrag(QMouseEvent* e);
  // False when the operator may not edit labels (nothing was done).
  bool LabelEditor(QWidget* sender);

  // The label rows of the database, as far as the main connection is open.
  bool MainConnectionOpen();
  void DownloadLabels();
  void ApplyLabelFile();
  void UploadRecordedLabels();
  void StoreLabelFile(Session& s, const std::string& text);

  QString formName_;
  std::string cLabelIni_;
  std::string cNewLabelIni_;
  DisplaySettings colours_;
  QSet<QWidget*> judulTargets_;   // labels: drag and label editor
  QSet<QWidget*> editorTargets_;  // edits: label editor only
  QWidget* swallowContextMenu_ = nullptr;
  QPoint FDownPoint;
  bool FDragging = false;
  bool FAllowDrag = false;
  bool centred_ = false;
};

}  // namespace lumora::gui
