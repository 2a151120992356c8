// Every form drawn as its command opens it, on the offscreen platform in the
// platform's font and in a large one: no label, button text, edit line or
// group title may be cut, and the dialogs keep a fixed size that holds their
// content. The pictures (platform font) go to the build folder's screenshots/.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <set>

#include "app/about_dialog.h"
#include "app/entry_dialog.h"
#include "app/local_dialog.h"
#include "app/main_window.h"
#include "app/option_dialog.h"
#include "app/test_home.h"
#include "model/preferences_file.h"
#include "model/project.h"
#include "model/project_options.h"
#include "winkit/gauge.h"
#include "winkit/qt/gauge_dialog.h"
#include "winkit/qt/modal_answerer.h"

using namespace orv;
using orv::test::ModalAnswerer;

namespace {

// The folder is made on each call, and mkpath succeeds when it exists already, so a caller can
// save into it at once. An unset or empty ORVALE_BUILD_DIR puts it under the current directory.
QString ScreenshotDir() {
  const QByteArray build = qgetenv("ORVALE_BUILD_DIR");
  const QString dir = (build.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(build)) + "/screenshots";
  QDir().mkpath(dir);
  return dir;
}

// Set on the edit fields that must show their text whole.
constexpr char kMustFit[] = "orvaleTextMustFit";

// Both sides of a containment check must be in the form's coordinates. mapTo needs `form` to be
// `w` itself or one of its ancestors.
QRect InForm(const QWidget* w, const QWidget* form) { return QRect(w->mapTo(form, QPoint(0, 0)), w->size()); }

// A widget without an object name is reported by its class, so a label made in code reads
// "QLabel".
QString NameOf(const QWidget* w) {
  return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

// Inside a list, a menu bar or a tab bar the parts are the widget's own.
bool InsideAComplexWidget(const QWidget* w, const QWidget* form) {
  // The walk starts at the parent, so the list or tab bar itself does not count as inside: TabsCut
  // still checks the bar and TabChain still lists the list.
  for (const QWidget* p = w->parentWidget(); p != nullptr && p != form; p = p->parentWidget()) {
    if (qobject_cast<const QAbstractItemView*>(p) || qobject_cast<const QMenuBar*>(p) ||
        qobject_cast<const QTabBar*>(p)) {
      return true;
    }
  }
  return false;
}

// Repeats the arithmetic by which QLabel places its text and compares the result with the text's
// own size. An empty answer means that the text fits, as in the other checks below.
QString LabelCut(const QLabel* l) {
  if (l->text().isEmpty()) return {};
  // A wrapped text takes more lines as the label gets narrower, so the height for the present
  // width is what tells.
  if (l->wordWrap()) {
    return l->heightForWidth(l->width()) > l->height() ? QStringLiteral("wrapped text taller than the label")
                                                        : QString();
  }
  const QFontMetrics fm = l->fontMetrics();
  // With a buddy the "&" marks a shortcut and takes no room; without one QLabel draws it as a
  // character, so it has to be measured.
  const int flags = l->buddy() != nullptr ? Qt::TextShowMnemonic : 0;
  const QSize need = fm.size(flags, l->text());
  QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
  int indent = l->indent();
  // A negative indent leaves the choice to QLabel: half the width of an "x" when there is a frame,
  // otherwise nothing. An "x" of 7 pixels gives 3.
  if (indent < 0) indent = l->frameWidth() > 0 ? fm.horizontalAdvance(QLatin1Char('x')) / 2 : 0;
  // The indent applies at the edge the text is aligned to; centred text has none.
  if (l->alignment() & (Qt::AlignLeft | Qt::AlignRight)) room.setWidth(room.width() - indent);
  if (need.width() > room.width() || need.height() > room.height()) {
    return QStringLiteral("text %1x%2 in %3x%4").arg(need.width()).arg(need.height()).arg(room.width()).arg(room.height());
  }
  return {};
}

// The style says how much room is left inside the frame or beside the check mark, so the check
// holds for whichever style the platform uses.
QString ButtonCut(const QAbstractButton* b) {
  if (b->text().isEmpty()) return {};
  QStyleOptionButton opt;
  opt.initFrom(b);
  opt.text = b->text();
  opt.icon = b->icon();
  opt.iconSize = b->iconSize();
  QStyle::SubElement contents = QStyle::SE_PushButtonContents;
  // A button of another kind, such as a tool button, has no contents rectangle to ask the style
  // for here, so its width is compared with its size hint.
  if (qobject_cast<const QCheckBox*>(b) != nullptr) contents = QStyle::SE_CheckBoxContents;
  else if (qobject_cast<const QRadioButton*>(b) != nullptr) contents = QStyle::SE_RadioButtonContents;
  else if (qobject_cast<const QPushButton*>(b) == nullptr) {
    return b->width() < b->sizeHint().width() ? QStringLiteral("narrower than its text") : QString();
  }
  const QRect room = b->style()->subElementRect(contents, &opt, b);
  QSize need = b->fontMetrics().size(Qt::TextShowMnemonic, b->text());
  // The icon stands beside the text with a gap of 4 pixels: a 16-pixel icon adds 20 to the width.
  if (!b->icon().isNull()) need.rwidth() += b->iconSize().width() + 4;
  if (need.width() > room.width() || need.height() > room.height()) {
    return QStringLiteral("text %1x%2 in %3x%4").arg(need.width()).arg(need.height()).arg(room.width()).arg(room.height());
  }
  return {};
}

// The height is checked for each edit line, the width of the text just for those marked with
// kMustFit.
QString LineEditCut(const QLineEdit* e) {
  QStyleOptionFrame opt;
  opt.initFrom(e);
  opt.rect = e->rect();
  // A field without a frame must give a width of 0 here, or the style would take off room for a
  // frame that is not drawn.
  opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
  opt.midLineWidth = 0;
  opt.state |= QStyle::State_Sunken;
  const QRect room = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).marginsRemoved(e->textMargins());
  const QFontMetrics fm = e->fontMetrics();
  // Only a field whose widest value the test typed must show it whole; any
  // other may scroll its text.
  const int text_width = e->property(kMustFit).toBool() ? fm.horizontalAdvance(e->displayText()) : 0;
  const int margin = 2;  // the edit's own space either side of the text
  // A room 45 pixels wide leaves 41 for the text, so a text of 41 passes and one of 42 is cut. An
  // unmarked field counts as a text of width 0.
  if (room.height() < fm.height() || text_width > room.width() - 2 * margin) {
    return QStringLiteral("\"%1\" %2x%3 in %4x%5")
        .arg(e->displayText())
        .arg(text_width)
        .arg(fm.height())
        .arg(room.width() - 2 * margin)
        .arg(room.height());
  }
  return {};
}

QString GroupTitleCut(const QGroupBox* g) {
  if (g->title().isEmpty()) return {};
  QStyleOptionGroupBox opt;
  opt.initFrom(g);
  opt.text = g->title();
  opt.lineWidth = 1;
  opt.midLineWidth = 0;
  opt.textAlignment = g->alignment();
  opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
  if (g->isCheckable()) opt.subControls |= QStyle::SC_GroupBoxCheckBox;
  opt.features = g->isFlat() ? QStyleOptionFrame::Flat : QStyleOptionFrame::None;
  QRect title = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
  // The title and its check box are joined into one rectangle, so either of them outside the group
  // is found.
  if (g->isCheckable()) title |= g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxCheckBox, g);
  if (!g->rect().contains(title)) return QStringLiteral("title outside the group");
  return {};
}

// A tab is cut when it reaches outside the bar or when it is narrower than its text. The first
// such tab ends the search.
QString TabsCut(const QTabBar* bar) {
  for (int i = 0; i < bar->count(); ++i) {
    const QRect tab = bar->tabRect(i);
    if (!bar->rect().contains(tab) || tab.width() < bar->fontMetrics().size(Qt::TextShowMnemonic, bar->tabText(i)).width()) {
      return QStringLiteral("tab \"%1\" cut").arg(bar->tabText(i));
    }
  }
  return {};
}

// An empty message has no width, so then just the bar's height is checked.
QString StatusCut(const QStatusBar* s) {
  const QFontMetrics fm = s->fontMetrics();
  if (s->height() < fm.height() || fm.horizontalAdvance(s->currentMessage()) > s->width()) {
    return QStringLiteral("message \"%1\" cut").arg(s->currentMessage());
  }
  return {};
}

// What is cut in the shown window `form`: each part by name and how.
QStringList CutParts(QWidget* form) {
  // Pending layout and resize events must run first; otherwise the sizes measured are those from
  // before the last change of text, page or window size.
  QApplication::processEvents();
  QStringList cut;
  for (QWidget* w : form->findChildren<QWidget*>()) {
    // Widgets on a tab page that is not in front are not visible to the form and are passed over,
    // which is why Options checks again for each page.
    if (!w->isVisibleTo(form) || InsideAComplexWidget(w, form)) continue;
    QString why;
    if (auto* l = qobject_cast<QLabel*>(w)) why = LabelCut(l);
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) why = ButtonCut(b);
    else if (auto* e = qobject_cast<QLineEdit*>(w)) why = LineEditCut(e);
    else if (auto* g = qobject_cast<QGroupBox*>(w)) why = GroupTitleCut(g);
    else if (auto* t = qobject_cast<QTabBar*>(w)) why = TabsCut(t);
    else if (auto* s = qobject_cast<QStatusBar*>(w)) why = StatusCut(s);
    else continue;
    // A part that reaches past one of the widgets holding it is cut there.
    for (const QWidget* p = w->parentWidget(); why.isEmpty() && p != nullptr; p = p->parentWidget()) {
      // The test for an empty `why` keeps the first reason found. The form itself is the last
      // holder looked at.
      if (!InForm(p, form).contains(InForm(w, form))) why = QStringLiteral("reaches past ") + NameOf(p);
      if (p == form) break;
    }
    if (!why.isEmpty()) cut << form->objectName() + "." + NameOf(w) + ": " + why;
  }
  return cut;
}

// Each cut part is logged on its own line before the check fails with the joined list. A failed
// QVERIFY2 returns from this helper alone: the calling test goes on, so its dialog still gets
// closed.
void ExpectNothingCut(QWidget* form) {
  const QStringList cut = CutParts(form);
  for (const QString& c : cut) qWarning("%s", qPrintable(c));
  QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
}

// The application's font as the platform gave it.
QFont& PlatformFont() {
  // The font is taken at the first call and kept, so that call must come before the first setFont;
  // initTestCase sees to it.
  static QFont font = QApplication::font();
  return font;
}

// In the large-font pass this returns before saving, so the pictures of the first pass are not
// overwritten.
void Shoot(QWidget* w, const QString& name) {
  QApplication::processEvents();
  if (QApplication::font() != PlatformFont()) return;  // pictures in the platform's font only
  QVERIFY2(w->grab().save(ScreenshotDir() + "/form-" + name + ".png"), qPrintable(name));
}

// A dialog's size is fixed and holds its content: it cannot be squeezed
// or maximised.
void ExpectFixedSize(QWidget* form) {
  QCOMPARE(form->minimumSize(), form->maximumSize());
  // minimumSizeHint follows the font in use, so a size fixed for a smaller font fails in the
  // 16-point pass.
  QVERIFY2(form->width() >= form->minimumSizeHint().width() && form->height() >= form->minimumSizeHint().height(),
           qPrintable(form->objectName()));
}

// Number fields get their widest values, so a field too narrow for them shows.
void FillWidest(QWidget* form, const std::initializer_list<std::pair<const char*, const char*>>& values) {
  // The names are object names, searched for at any depth, so fields on tab pages in the
  // background are found too. A name that is not found fails the test and leaves the rest
  // unfilled.
  for (const auto& [name, text] : values) {
    auto* edit = form->findChild<QLineEdit*>(QString::fromLatin1(name));
    QVERIFY2(edit != nullptr, name);
    edit->setText(QString::fromLatin1(text));
    edit->setProperty(kMustFit, true);
  }
}

// Closing the form is what lets the test's blocking Execute return. A form without a Button5 is
// closed as by its title bar.
void Cancel(QWidget* form) {
  if (auto* cancel = form->findChild<QPushButton*>(QStringLiteral("Button5"))) cancel->click();
  else form->close();
}

// The names of the widgets that Tab visits, in order, from the first one
// after the form itself.
QStringList TabChain(QWidget* form) {
  QStringList chain;
  // The focus chain is a ring, so the walk ends when it comes back to the form. The limit of 200
  // bounds the list of names.
  for (QWidget* w = form->nextInFocusChain(); w != form && chain.size() < 200; w = w->nextInFocusChain()) {
    // Neither visibility nor the enabled state is asked, so the controls of all tab pages are
    // listed and the form need not be shown.
    if ((w->focusPolicy() & Qt::TabFocus) != 0 && !InsideAComplexWidget(w, form)) chain << NameOf(w);
  }
  return chain;
}

}  // namespace

// Qt Test runs the slots in the order they are declared, once for each row of initTestCase_data.
// EveryFormWasDrawn must stay last, because it compares the names that the earlier slots put into
// `drawn_`; run by itself it finds none of them.
class FormsTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    PlatformFont();  // noted before a test changes it
    UsePrivateHome(home_.path());
    prefs_path_ = home_.path() + "/orv.cfg";
    Preferences p;
    SetPreferenceDefaults(p);
    // With the About box on, the main window would open it at its first activation, and MainWindow
    // would hang in its loop.
    p.ShowAbout = 0;
    // Without a last project the main window loads no file and its list starts empty.
    p.LastProject.clear();
    p.DownloadDir = "/home/reader/Orvale copies";
    p.WebBrowser = "/usr/bin/firefox";
    p.ProxyAddress = "proxy.example.net";
    p.ProxyPort = 3128;
    p.HttpUser = "reader";
    p.HttpPassword = "secret";
    // MainWindow opens this file and Options reads it back.
    QVERIFY(WritePreferencesFile(p, prefs_path_.toStdString()));
  }

  // Each check runs in the platform's font and in a large one, where sizes
  // that do not follow the font show.
  void initTestCase_data() {
    QTest::addColumn<int>("points");
    QTest::newRow("platform font") << 0;
    QTest::newRow("16 points") << 16;
  }
  // Runs before each test function. It starts from the noted platform font, not from the current
  // one, so the 16 points of one pass never carry over into another.
  void init() {
    QFETCH_GLOBAL(int, points);
    QFont font = PlatformFont();
    if (points > 0) font.setPointSize(points);
    QApplication::setFont(font);
  }

  void MainWindow() {
    TFMain w(prefs_path_.toStdString());
    w.show();
    // The first activation comes from a timer, so events are run until FormActivate has cleared
    // the flag, for five seconds at most.
    QElapsedTimer clock;
    clock.start();
    while (w.FirstActivation && clock.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    Project& p = w.CurrentProject();
    for (const char* u : {"http://www.example.org/", "http://docs.example.net/manual/index.html", "http://news.example.com/"}) {
      // Counts of 0, 1 and 2 give a CurrentEntry of 0, 0 and 1, so each address goes in behind the
      // last. Without the max, an empty list would give -1, which is 65535 as a uint16_t.
      p.CurrentEntry = static_cast<uint16_t>(std::max(0, ListCount(p.Entries) - 1));
      AddEntryAfterCurrent(p, NewEntryFromAddress(u));
    }
    ListGet(p.Entries, 1)->Description = "The manual";
    ListGet(p.Entries, 2)->Enabled = 0;
    p.Description = "Sites to read on the train";
    w.RefreshEntryList(p);
    // FormCreate hides the panel, and a hidden part would be passed over by the check.
    w.ShowDescriptionPanel(true);
    w.resize(640, 360);
    ExpectNothingCut(&w);
    Shoot(&w, "main-window");
    // The toolbar's buttons take no focus: Tab stays on the list.
    QCOMPARE(TabChain(&w), QStringList({"ListView1"}));
    drawn_.insert(w.objectName());
  }

  void EntryEditor() {
    auto scratch = NewScratchEntry();
    scratch->Url = "http://docs.example.net/manual/index.html";
    scratch->Description = "The manual";
    scratch->MaxLevels = 99;
    scratch->Images = 1;
    scratch->Other = 1;
    scratch->IncludeLinks = "/manual/";
    TFEntry form;
    ModalAnswerer a;
    // The answer has to be lined up before Execute, which blocks in the dialog's own loop; the
    // lambda runs inside that loop. Its Cancel makes Execute return false, which the test expects.
    a.Then([this](QWidget* f) {
      FillWidest(f, {{"EdMaxLevels", "255"}});
      ExpectFixedSize(f);
      ExpectNothingCut(f);
      Shoot(f, "entry-editor");
      drawn_.insert(f->objectName());
      Cancel(f);
    });
    QVERIFY(!form.Execute(*scratch, QStringLiteral("Edit Entry"), 1202));
    QVERIFY(a.Wait(5000));
    QVERIFY(a.Unexpected().empty());
  }

  void Options() {
    Preferences prefs;
    QVERIFY(ReadPreferencesFile(prefs, prefs_path_.toStdString()));
    TFOption form;
    ModalAnswerer a;
    a.Then([this](QWidget* f) {
      // 65535 is the largest unsigned 16-bit number, five digits wide.
      FillWidest(f, {{"EdMinDisk", "65535"}, {"EdMaxRe", "65535"}, {"EdProxyPort", "65535"}});
      ExpectFixedSize(f);
      auto* pages = f->findChild<QTabWidget*>(QStringLiteral("PageControl1"));
      QVERIFY(pages != nullptr);
      // A page must be in front before its controls can be checked. The pictures count from 1, so
      // page 0 becomes options-1.
      for (int page = 0; page < pages->count(); ++page) {
        pages->setCurrentIndex(page);
        ExpectNothingCut(f);
        Shoot(f, QStringLiteral("options-%1").arg(page + 1));
      }
      drawn_.insert(f->objectName());
      Cancel(f);
    });
    QVERIFY(!form.Execute(prefs, 1300));
    QVERIFY(a.Wait(5000));
    QVERIFY(a.Unexpected().empty());
  }

  void LocalOptions() {
    auto project = NewProject();
    project->Description = "Sites to read on the train";
    project->DaysUpdate = 100;
    TFLocal form;
    ModalAnswerer a;
    a.Then([this](QWidget* f) {
      // 32767 is the upper limit to which TFLocal holds the days when it stores them.
      FillWidest(f, {{"EdDaysUpdate", "32767"}});
      for (const OptionInfo& row : ProjectOptionTable()) {
        // A switch has a check box and no field to fill.
        if (row.kind != OptionKind::kNumber) continue;
        auto* edit = f->findChild<QLineEdit*>(QString::fromLatin1(std::string(row.control).c_str()));
        QVERIFY(edit != nullptr);
        // The dialog makes each of these fields wide enough for this maximum and two more digits.
        edit->setText(QString::number(row.max));
        edit->setProperty(kMustFit, true);
      }
      ExpectFixedSize(f);
      ExpectNothingCut(f);
      Shoot(f, "local-options");
      drawn_.insert(f->objectName());
      Cancel(f);
    });
    QVERIFY(!form.Execute(*project, QStringLiteral("Local Options"), 1206));
    QVERIFY(a.Wait(5000));
    QVERIFY(a.Unexpected().empty());
  }

  void About() {
    TAboutB1 form;
    ModalAnswerer a;
    a.Then([this](QWidget* f) {
      ExpectFixedSize(f);
      ExpectNothingCut(f);
      Shoot(f, "about");
      drawn_.insert(f->objectName());
      f->close();
    });
    form.exec();
    QVERIFY(a.Wait(5000));
    QVERIFY(a.Unexpected().empty());
  }

  // The first line holds "Procesing: " and an address of 35 characters, as
  // the crawl shortens them, of the widest small letters.
  void ProgressDialog() {
    QtGaugeHost host;
    // The work is a plain function with a user pointer and cannot capture anything, so the host
    // and the test reach it through this struct.
    struct Job {
      QtGaugeHost* host;
      FormsTest* test;
    } job{&host, this};
    GaugeRun run;
    run.title = "Rebuild Pages";
    run.work = [](void* user) {
      auto* j = static_cast<Job*>(user);
      const std::string address = "http://www." + std::string(23, 'w') + "/";
      QCOMPARE(ShortenText(address, 35), address);
      SetStatusLine(j->host, kStatusLine1, "Procesing: %s", ShortenText(address, 35).c_str());
      SetStatusLine(j->host, kStatusLine2, "Level: %3d", 99);
      SetStatusLine(j->host, kStatusLine3, "Resources Procesed: %5d", 12345);
      SetStatusLine(j->host, kStatusLine4, "Receiving data");
      SetMeter(j->host, 42, 100);
      // The dialog is measured from inside the work, while the host has it as its current one.
      GaugeDialog* d = j->host->CurrentDialog();
      QVERIFY(d != nullptr);
      ExpectFixedSize(d);
      ExpectNothingCut(d);
      Shoot(d, "progress-dialog");
      j->test->drawn_.insert(d->objectName());
    };
    run.user = &job;
    QVERIFY(RunModalDialog(&host, run));
  }

  // Tab visits the controls in the forms' own order.
  void TabOrder() {
    TFEntry entry;
    QCOMPARE(TabChain(&entry), QStringList({"EdURL", "EdDec", "ChEnabled", "EdMaxLevels", "ChExternal", "ChSameDir",
                                            "CBImages", "CBAudio", "CBVideo", "CBJava", "CBActiveX", "CBPlug", "CBOther",
                                            "EdInclude", "EdExclude", "UpDownLevels", "Button4", "Button5"}));
    TFOption options;
    // "qt_tabwidget_tabbar" is the name Qt gives a tab widget's own bar. It takes focus itself and
    // is not inside another tab bar, so it is listed.
    QCOMPARE(TabChain(&options),
             QStringList({"PageControl1", "qt_tabwidget_tabbar", "EdDDir", "CBAbout", "CBNotify", "EdMaxRe", "EdMinDisk",
                          "EdWebBrowser", "BGetBrowser", "BDetect", "CBProxy", "EdProxyAdd", "EdProxyPort", "EdUser",
                          "EdPass", "EdCaFile", "BCaFile", "CBInsecure", "Button4", "Button5"}));
    // The project options' controls, in their table's order, follow the days.
    TFLocal local;
    // Built from the same table as the dialog's controls, so a new option needs no change here.
    QStringList local_chain{"EdDesc", "EdDaysUpdate", "UpDownDays"};
    for (const OptionInfo& row : ProjectOptionTable()) local_chain << QString::fromLatin1(std::string(row.control).c_str());
    local_chain << "Button4" << "Button5";
    QCOMPARE(TabChain(&local), local_chain);
    TAboutB1 about;
    QCOMPARE(TabChain(&about), QStringList({"OKButton"}));
  }

  // The forms drawn above are the source tree's forms, each from its file.
  void EveryFormWasDrawn() {
    const QString source = QString::fromLocal8Bit(qgetenv("ORVALE_SOURCE_DIR"));
    if (source.isEmpty()) QSKIP("ORVALE_SOURCE_DIR not set");
    // The first match in a .ui file is its outermost widget, the form itself, whose name is the
    // objectName the tests note.
    const QRegularExpression top(QStringLiteral("<widget class=\"[A-Za-z:]+\" name=\"(\\w+)\""));
    std::set<QString> files;
    for (const QString& folder : {QStringLiteral("/app"), QStringLiteral("/winkit/qt")}) {
      QDirIterator it(source + folder, {QStringLiteral("*.ui")}, QDir::Files, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QRegularExpressionMatch m = top.match(QString::fromUtf8(file.read(1 << 20)));
        QVERIFY2(m.hasMatch(), qPrintable(file.fileName()));
        files.insert(m.captured(1));
      }
    }
    // The sets must be equal: a new .ui file whose form no test draws fails here, and so does a
    // drawn form without a file.
    QCOMPARE(files, drawn_);
    // The main window, the four dialogs it opens and the progress dialog.
    QCOMPARE(drawn_.size(), std::size_t{6});
  }

 private:
  QTemporaryDir home_;
  QString prefs_path_;
  // Object names of the forms drawn so far. It is kept over both font passes; being a set, it does
  // not grow in the second.
  std::set<QString> drawn_;
};

QTEST_MAIN(FormsTest)
#include "forms_test.moc"
