/*
 * Base dialog that derived settings forms build on. It gives them Enter and Escape handling,
 * dragging the window by its labels, yellow required fields, a view-only mode and per-form label
 * customisation. A derived dialog calls FormCreate once its controls exist. FormCreate installs
 * this object as event filter on each child and downloads the form's stored label text into
 * label.ini. It applies that text to captions, tags and tooltips, records the differences in the
 * form's own ini, uploads them for an administrator and then deletes both files. eventFilter sends
 * key presses to FormKeyPress and presses on registered labels and edits to judulMouseDown, which
 * starts a drag or opens LabelEditor; judulTargets_, editorTargets_, FDragging and
 * swallowContextMenu_ are the state they share.
 */
#include "host/gui/Form_Template.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "framework/ini/IniFile.h"
#include "framework/request/ParamStore.h"
#include "framework/webmodule/Handlers.h"
#include "host/gui/MessageUnit.h"

namespace lumora::gui {

// The stored label files of the forms (the catalogue's label_form statements).
LUMORA_DESCRIPTION(OneValueQuery, LabelFileLoaded, "Tfr_template") { return {"MyQLabelFileLoaded"}; }
// LabelFile is read by LabelEditor with only the form name as parameter, and LabelFileStore is the
// statement StoreLabelFile runs.
LUMORA_DESCRIPTION(OneValueQuery, LabelFile, "Tfr_template") { return {"MyQLabelFile"}; }
LUMORA_DESCRIPTION(CatalogueStatement, LabelFileStore, "Tfr_template") { return {"MyQLabelFileStore"}; }

namespace {

constexpr const char* kConfiguration = "Configuration";
// Qt dynamic property name under which TagOf and SetTag keep a widget's tag.
constexpr const char* kTagProperty = "Tag";

std::string Std(const QString& s) { return s.toStdString(); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Uses the error_code overload, so a missing path or a permission error yields false instead of
// throwing.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

void RemoveFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);  // a missing file is no error
}

// Binary mode keeps the bytes as they are; a file that cannot be opened yields an empty string.
std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Truncates earlier contents. A failed write throws a runtime_error naming the path, which reaches
// FormCreate's catch or the Guarded call in judulMouseDown.
void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("Cannot write " + path);
}

// Date and time of now as the database takes them, without quotes.
std::string NowForSql() {
  // Drops the first and last character, the quotes DateTimeToStrSQL puts around the value, so
  // StoreLabelFile can bind the bare text as a parameter.
  const std::string quoted = DateTimeToStrSQL(Now());
  return quoted.substr(1, quoted.size() - 2);
}

// Only these controls get the yellow required-field colour in FormActivate; other widgets with tag
// 1 keep their palette.
bool IsEditLike(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QComboBox*>(w);
}

// A button the operator can always leave a view-only dialog with.
bool IsExitButton(const QString& name) {
  // Matched by object name only, so a derived dialog's exit button must carry one of these four
  // names to stay enabled in view-only mode.
  return name == QLatin1String("bt_batal") || name == QLatin1String("bt_cancel") ||
         name == QLatin1String("bt_keluar") || name == QLatin1String("bt_close");
}

// What an input box answers: the typed text, or the proposal when cancelled.
QString InputBox(QWidget* parent, const QString& caption, const QString& prompt, const QString& value) {
  // Cancel returns the value passed in, so LabelEditor writes the existing caption, tag or hint
  // back instead of clearing it.
  QInputDialog box(parent);
  box.setWindowTitle(caption);
  box.setLabelText(prompt);
  box.setTextValue(value);
  return box.exec() == QDialog::Accepted ? box.textValue() : value;
}

}  // namespace

void SetProcessFormats() {
  // Request threads may be converting numbers meanwhile: a category that is
  // already right is left alone.
  for (const int category : {LC_NUMERIC, LC_TIME}) {
    // A null locale only asks for the current name; the second call runs only when that name is
    // not C.
    const char* now = std::setlocale(category, nullptr);
    if (!now || std::strcmp(now, "C") != 0) std::setlocale(category, "C");
  }
}

// A property that was never set is an invalid QVariant and reads as 0; a value toInt cannot
// convert also gives 0.
int TagOf(const QObject* o) {
  const QVariant v = o->property(kTagProperty);
  return v.isValid() ? v.toInt() : 0;
}

void SetTag(QObject* o, int tag) { o->setProperty(kTagProperty, tag); }

// Builds only the frame and the shared panel. Derived dialogs add their controls to scGPPanel1 and
// then call FormCreate, because the event filters and the label lookup cover only the children
// that exist at that moment.
Tfr_template::Tfr_template(ServerHost& host, const QString& formName, QWidget* parent)
    : QDialog(parent), host_(host), formName_(formName) {
  setObjectName(formName);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::CustomizeWindowHint);
  resize(848, 351);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scGPPanel1 = new QWidget(this);
  scGPPanel1->setObjectName(QStringLiteral("scGPPanel1"));
  scGPPanel1->setAttribute(Qt::WA_StyledBackground);
  scGPPanel1->setStyleSheet(QStringLiteral(
      "#scGPPanel1 { background: #eef2f6; }"
      "QGroupBox { font-weight: bold; border: 1px solid #b8c6d4; border-radius: 4px;"
      "  margin-top: 10px; padding-top: 8px; background: white; }"
      "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; color: #1b4670; }"
      "QGroupBox QLabel { font-weight: normal; }"));
  layout->addWidget(scGPPanel1);
  // FormActivate reads only the enabled state of this hidden label, so the opener selects
  // view-only mode by disabling it, not by showing it.
  lbl_view_only = new QLabel(QStringLiteral("View only"), scGPPanel1);
  lbl_view_only->setObjectName(QStringLiteral("lbl_view_only"));
  lbl_view_only->hide();
}

void Tfr_template::FormCreate() {
  // Dragging works only once creation has run, since StartDrag checks this flag first.
  FAllowDrag = true;
  GetTemoGlobalSetting();
  AssignJudulEvent();
  // Key preview: the form sees every key of its controls before they do.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);

  const std::string cLocation = host_.Location();
  QDir::setCurrent(Q(cLocation));
  cLabelIni_ = cLocation + "label.ini";
  RemoveFile(cLabelIni_);
  cNewLabelIni_ = cLocation + Std(formName_) + ".ini";

  // Fills colours_, returned by GridColours, from the host's ini without the font part.
  ReadDisplaySettings(host_.IniFile(), colours_, /*withFont=*/false);

  // Stored labels are a nicety: a database without label_form, or any other
  // failure here, must never keep the dialog from opening.
  try {
    DownloadLabels();
    UploadRecordedLabels();
  } catch (const std::exception& e) {
    std::cerr << Std(formName_) << ": stored labels not applied: " << e.what() << std::endl;
  }
  // Both files exist only during creation; they are deleted whether the label steps succeeded or
  // threw.
  RemoveFile(cLabelIni_);
  RemoveFile(cNewLabelIni_);
}

// The ini file is the host's; the process's forms are set again, as the main
// window set them.
void Tfr_template::GetTemoGlobalSetting() { SetProcessFormats(); }

// Registers the labels present now as drag handles; ApplyLabelFile also registers named labels
// when a label file is applied.
void Tfr_template::AssignJudulEvent() {
  for (QLabel* label : findChildren<QLabel*>()) judulTargets_.insert(label);
}

bool Tfr_template::MainConnectionOpen() {
  // Needs both a connected pool and a configured first database name, so a dialog opened before
  // the server connects skips all label work.
  return host_.dm().MyCon2().anyConnected() && !host_.services().settings.cDb1.empty();
}

// Selects the label text flagged loaded = Y for this form from the first database and writes it to
// label.ini, which is then applied if it exists.
void Tfr_template::DownloadLabels() {
  bool haveRow = false;
  if (MainConnectionOpen()) {
    auto lease = host_.dm().MyCon2().acquire();
    const auto text = lease->selectValue(
        ExpandMacros(Catalogue::Get().query(LabelFileLoaded().query).sql,
                     {{"DB", QuoteIdent(host_.services().settings.cDb1)}}),
        {{"loaded", std::string("Y")}, {"nama_form", Std(formName_)}});
    if (text) {
      WriteTextFile(cLabelIni_, *text);
      haveRow = true;
    }
  }
  // With no row, or no connection, any label.ini is removed so ApplyLabelFile does not run on
  // leftover text.
  if (!haveRow) RemoveFile(cLabelIni_);
  if (FileExists(cLabelIni_)) ApplyLabelFile();
}

// Looks up each named control in label.ini under the form name as section: captions under the
// control name, tags under tag_ plus the name, tooltips under hint_ plus the name. Each differing
// value is applied to the control and copied into the form's own ini for UploadRecordedLabels.
void Tfr_template::ApplyLabelFile() {
  const std::string section = Std(formName_);
  for (QWidget* w : findChildren<QWidget*>()) {
    const QString name = w->objectName();
    if (name.isEmpty()) continue;  // a control's own parts, not the form's
    // Date edits only get the day/month/year display format; no stored value is read for them.
    if (auto* date = qobject_cast<QDateEdit*>(w)) {
      date->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      judulTargets_.insert(label);
      const std::string caption = Std(label->text());
      const std::string v = IniGetStringValue(cLabelIni_, section, Std(name), caption);
      // The current caption is the default, so a missing key changes nothing; e.g. a label reading
      // Name with stored Full name is set to Full name and that value is recorded.
      if (!Empty(v) && v != caption) {
        IniSetStringValue(cNewLabelIni_, section, Std(name), v);
        label->setText(Q(v));
      }
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      editorTargets_.insert(edit);
      // Tags are compared as text, so a stored 1 against tag 1 is no change, while a stored 01 is
      // recorded and parsed back to 1.
      const std::string tag = std::to_string(TagOf(edit));
      const std::string tagKey = "tag_" + Std(name);
      const std::string v = IniGetStringValue(cLabelIni_, section, tagKey, tag);
      if (!Empty(v) && v != tag) {
        IniSetStringValue(cNewLabelIni_, section, tagKey, v);
        SetTag(edit, StrToInt(v));
      }
      const std::string hint = Std(edit->toolTip());
      const std::string hintKey = "hint_" + Std(name);
      const std::string h = IniGetStringValue(cLabelIni_, section, hintKey, hint);
      // An empty result gives the control its object name as tooltip; a stored hint equal to that
      // name is treated as no change and not recorded.
      if (Empty(h)) {
        edit->setToolTip(name);
      } else if (h != hint && h != Std(name)) {
        IniSetStringValue(cNewLabelIni_, section, hintKey, h);
        edit->setToolTip(Q(h));
      }
    }
  }
}

void Tfr_template::StoreLabelFile(Session& s, const std::string& text) {
  const ServerSettings& st = host_.services().settings;
  const std::string now = NowForSql();
  // Binds the form name, the whole file text, the user name and the current time to LabelFileStore
  // against the first database.
  MyExecuteSQL(s, st, StatementText(LabelFileStore(), {{"DB", QuoteIdent(st.cDb1)}}),
               {{"nama_form", Std(formName_)},
                {"file_label", text},
                {"user", cNamaUser},
                {"waktu", now}});
}

// Differences a stored label file made to this form are kept as the form's
// own row, when the operator is an administrator.
void Tfr_template::UploadRecordedLabels() {
  // Returns early when there is no connection or no recorded-differences file.
  if (!MainConnectionOpen() || !FileExists(cNewLabelIni_)) return;
  auto lease = host_.dm().MyCon2().acquire();
  // Non-administrators still see the applied labels; only the upload is skipped.
  if (!UserAdmin(*lease, host_.services().settings, cNamaUser)) return;
  StoreLabelFile(*lease, ReadTextFile(cNewLabelIni_));
}

// Refreshes label.ini from the stored row and asks for a new caption, or a tag and a hint. It
// writes the answers to the control and label.ini, stores the whole file back and deletes it.
bool Tfr_template::LabelEditor(QWidget* sender) {
  // Only an administrator edits labels. Who that is needs the database, and a
  // right click never opens the connection by itself.
  if (!MainConnectionOpen()) return false;
  const ServerSettings& st = host_.services().settings;
  {
    // The block scope ends this lease before the modal input boxes open; later steps take fresh
    // leases.
    auto lease = host_.dm().MyCon2().acquire();
    if (!UserAdmin(*lease, st, cNamaUser)) return false;
    const auto stored = lease->selectValue(
        ExpandMacros(Catalogue::Get().query(LabelFile().query).sql, {{"DB", QuoteIdent(st.cDb2)}}),
        {{"nama_form", Std(formName_)}});
    if (stored) WriteTextFile(cLabelIni_, *stored);
  }
  const std::string section = Std(formName_);
  const std::string name = Std(sender->objectName());
  if (auto* label = qobject_cast<QLabel*>(sender)) {
    const QString answer = InputBox(this, QStringLiteral("Change Caption"), QStringLiteral("Caption "),
                                    label->text());
    IniSetStringValue(cLabelIni_, section, name, Std(answer));
    label->setText(answer);
    // For a label tagged 1 the caption is also saved through SetMySysID under the first three
    // characters of its name; e.g. lbl_code passes lbl.
    if (TagOf(label) == 1 && MainConnectionOpen()) {
      auto lease = host_.dm().MyCon2().acquire();
      SetMySysID(*lease, st, LeftStr(name, 3), name, Std(answer));
    }
  } else if (auto* edit = qobject_cast<QLineEdit*>(sender)) {
    const QString tag = InputBox(this, QStringLiteral("Change Tag"), QStringLiteral("Tag "),
                                 QString::number(TagOf(edit)));
    IniSetStringValue(cLabelIni_, section, "tag_" + name, Std(tag));
    // The new tag takes effect for colouring at the next FormActivate, which runs on the next
    // activation.
    SetTag(edit, StrToInt(Std(tag)));
    const QString hint = InputBox(this, QStringLiteral("Change Hint"), QStringLiteral("Hint "),
                                  edit->toolTip());
    IniSetStringValue(cLabelIni_, section, "hint_" + name, Std(hint));
    edit->setToolTip(hint);
  }
  // Checked again because the input boxes ran their own event loops before this point.
  if (MainConnectionOpen()) {
    auto lease = host_.dm().MyCon2().acquire();
    StoreLabelFile(*lease, ReadTextFile(cLabelIni_));
  }
  RemoveFile(cLabelIni_);
  return true;
}

// Runs on each show and each activation. Normally it colours edit-like controls tagged 1 yellow.
// In view-only mode it makes text controls read-only and disables check boxes, combo boxes, date
// and time edits and each button except the exit buttons.
void Tfr_template::FormActivate() {
  const bool viewOnly = !lbl_view_only->isEnabled();
  for (QWidget* w : findChildren<QWidget*>()) {
    // Skips widgets in nested top-level windows, so a child dialog's controls are left alone.
    if (w->window() != this) continue;
    if (!viewOnly) {
      if (IsEditLike(w) && TagOf(w) == 1) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Base, Qt::yellow);
        pal.setColor(QPalette::Button, Qt::yellow);
        w->setPalette(pal);
      }
      continue;
    }
    if (auto* line = qobject_cast<QLineEdit*>(w)) {
      line->setReadOnly(true);
    } else if (auto* text = qobject_cast<QTextEdit*>(w)) {
      text->setReadOnly(true);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
      plain->setReadOnly(true);
    } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QComboBox*>(w) ||
               qobject_cast<QDateTimeEdit*>(w)) {
      w->setEnabled(false);
    } else if (qobject_cast<QAbstractButton*>(w)) {
      if (!IsExitButton(w->objectName())) w->setEnabled(false);
    }
  }
}

bool Tfr_template::event(QEvent* e) {
  // Activation reapplies the colours and view-only state whenever the dialog regains focus from
  // another window.
  if (e->type() == QEvent::WindowActivate) FormActivate();
  return QDialog::event(e);
}

void Tfr_template::showEvent(QShowEvent* e) {
  // Centres on the dialog's own screen, or the primary one, only on the first show, so a dragged
  // position survives later shows.
  if (!centred_) {
    centred_ = true;
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
  FormActivate();
  QDialog::showEvent(e);
}

bool Tfr_template::FormKeyPress(QWidget* target, QKeyEvent* e) {
  // Control and Alt combinations pass through untouched so shortcuts keep working.
  if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A focused button is pressed by Enter; anywhere else Enter moves on.
      if (auto* button = qobject_cast<QAbstractButton*>(target)) {
        // Guarded wraps the click so an exception from the button's handler stays inside this key
        // handling.
        Guarded([&] { button->click(); });
      } else {
        focusNextChild();
      }
      return true;
    case Qt::Key_Escape:
      reject();
      return true;
    default:
      return false;
  }
}

void Tfr_template::keyPressEvent(QKeyEvent* e) {
  // With the dialog itself as target, Enter on the background moves focus instead of clicking.
  if (!FormKeyPress(this, e)) QDialog::keyPressEvent(e);
}

void Tfr_template::StartDrag(QMouseEvent* e) {
  if (!FAllowDrag) return;
  // The window system moves the window when it can; elsewhere (no window
  // manager) it follows the pointer here until the button is released.
  if (QWindow* handle = windowHandle(); handle && handle->startSystemMove()) return;
  FDragging = true;
  // Offset of the pointer from the window's corner; e.g. pointer 500,300 on a window at 400,250
  // gives 100,50, subtracted on each move.
  FDownPoint = e->globalPosition().toPoint() - pos();
}

bool Tfr_template::judulMouseDown(QWidget* sender, QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    bool ran = true;  // an error box counts as the click's answer too
    // ran starts true, so an exception inside LabelEditor still counts as handled; only an
    // explicit false lets the press through.
    Guarded([&] { ran = LabelEditor(sender); });
    if (!ran) return false;
    // eventFilter drops the one context menu that follows this right press.
    swallowContextMenu_ = sender;
    return true;
  }
  // Left drags start from the dialog or a registered label, not from edits, which sit only in
  // editorTargets_.
  if (e->button() == Qt::LeftButton && (sender == this || judulTargets_.contains(sender))) {
    StartDrag(e);
    return true;
  }
  return false;
}

void Tfr_template::mousePressEvent(QMouseEvent* e) {
  if (!judulMouseDown(this, e)) QDialog::mousePressEvent(e);
}

void Tfr_template::mouseMoveEvent(QMouseEvent* e) {
  // Drags started on the dialog background get their moves here instead of through eventFilter.
  if (FDragging) move(e->globalPosition().toPoint() - FDownPoint);
  QDialog::mouseMoveEvent(e);
}

void Tfr_template::mouseReleaseEvent(QMouseEvent* e) {
  FDragging = false;
  QDialog::mouseReleaseEvent(e);
}

bool Tfr_template::eventFilter(QObject* watched, QEvent* e) {
  auto* w = qobject_cast<QWidget*>(watched);
  // The dialog's own events and those of widgets in other top-level windows get default handling;
  // only this window's children are intercepted.
  if (!w || w == this || w->window() != this) return QDialog::eventFilter(watched, e);
  switch (e->type()) {
    case QEvent::KeyPress:
      if (FormKeyPress(w, static_cast<QKeyEvent*>(e))) return true;
      break;
    case QEvent::MouseButtonPress:
      // Only registered labels and line edits reach dragging and the label editor; other controls
      // get their clicks normally.
      if (judulTargets_.contains(w) || editorTargets_.contains(w))
        if (judulMouseDown(w, static_cast<QMouseEvent*>(e))) return true;
      break;
    case QEvent::MouseMove:
      // While dragging, moves are consumed so the pressed label never sees them.
      if (FDragging) {
        move(static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - FDownPoint);
        return true;
      }
      break;
    case QEvent::MouseButtonRelease:
      if (FDragging) {
        FDragging = false;
        return true;
      }
      break;
    case QEvent::ContextMenu:
      // Pairs with judulMouseDown: the context menu after an edited control's right press is
      // dropped once and the mark cleared.
      if (swallowContextMenu_ == w) {
        swallowContextMenu_ = nullptr;
        return true;
      }
      break;
    default:
      break;
  }
  return QDialog::eventFilter(watched, e);
}

}  // namespace lumora::gui
