#include "winkit/qt/help.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

#include "base/configured_texts.h"

static void InitResourcesOutsideNamespace() { Q_INIT_RESOURCE(orvale); }

namespace orv {

namespace {

constexpr char kHelpContextProperty[] = "orvHelpContext";

// The help window: Escape closes it, as it closes a dialog.
class HelpWindowWidget final : public QWidget {
 public:
  explicit HelpWindowWidget(QWidget* owner) : QWidget(owner, Qt::Window) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
      close();
      return;
    }
    QWidget::keyPressEvent(event);
  }
};

QPointer<QWidget>& HelpWindow() {
  static QPointer<QWidget> window;
  return window;
}

QPointer<QTextBrowser>& HelpBrowser() {
  static QPointer<QTextBrowser> browser;
  return browser;
}

}  // namespace

QPoint BesideOwner(const QRect& owner, const QSize& size, const QScreen* screen) {
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(QPoint(0, 0), owner.bottomRight());
  QPoint at(owner.right() + 1, owner.top());
  if (at.x() + size.width() - 1 > area.right()) at.setX(owner.left() - size.width());  // no room right: left
  if (at.x() < area.left()) at.setX(area.right() + 1 - size.width());  // neither: along the screen's right edge
  at.setX(std::max(at.x(), area.left()));
  at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
  return at;
}

void InitOrvaleResources() {
  static bool done = false;
  if (done) return;
  done = true;
  InitResourcesOutsideNamespace();
}

void SetHelpContext(QWidget* window, int context) {
  if (window != nullptr) window->setProperty(kHelpContextProperty, context);
}

int HelpContext(const QWidget* window) {
  if (window == nullptr) return kNoHelpContext;
  const QVariant v = window->property(kHelpContextProperty);
  return v.isValid() ? v.toInt() : kNoHelpContext;
}

QUrl HelpPageUrl(int command) {
  InitOrvaleResources();
  if (command == kHelpIndex) return QUrl(QStringLiteral("qrc:/help/index.html"));
  if (command == kHelpOnHelp) return QUrl(QStringLiteral("qrc:/help/helponhelp.html"));
  const QString topic = QStringLiteral(":/help/topic%1.html").arg(command);
  if (QFile::exists(topic)) return QUrl(QStringLiteral("qrc") + topic);
  return QUrl(QStringLiteral("qrc:/help/index.html"));
}

QTextBrowser* ShowHelp(int command) {
  QPointer<QWidget>& window = HelpWindow();
  // While a dialog is modal, only its own windows take input, so the help
  // window then belongs to that dialog (and goes with it).
  QWidget* modal = QApplication::activeModalWidget();
  if (window && modal != nullptr && window->parentWidget() != modal) {
    window->deleteLater();
    window = nullptr;
  }
  QWidget* owner = nullptr;  // set when the window is new
  if (!window) {
    window = new HelpWindowWidget(modal);
    window->setObjectName(QStringLiteral("HelpWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setAttribute(Qt::WA_QuitOnClose, false);  // the program ends with its main window
    window->setWindowTitle(QString::fromStdString(ConfiguredText(TextId::kHelpWindowTitle)));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* browser = new QTextBrowser(window);
    browser->setObjectName(QStringLiteral("HelpBrowser"));
    browser->setOpenLinks(true);
    browser->setOpenExternalLinks(false);
    layout->addWidget(browser);
    window->resize(560, 460);
    HelpBrowser() = browser;
    owner = modal != nullptr ? modal : QApplication::activeWindow();
  }
  HelpBrowser()->setSource(HelpPageUrl(command));
  window->show();
  // Placed once it has its final size, beside the window it helps with.
  if (owner != nullptr && owner != window) {
    window->move(BesideOwner(owner->frameGeometry(), window->frameGeometry().size(), owner->screen()));
  }
  window->raise();
  window->activateWindow();
  return HelpBrowser();
}

QTextBrowser* CurrentHelpBrowser() { return HelpWindow() ? HelpBrowser().data() : nullptr; }

void CloseHelp() {
  if (HelpWindow()) delete HelpWindow().data();
}

bool HelpKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  const bool press = event->type() == QEvent::KeyPress;
  const bool override_check = event->type() == QEvent::ShortcutOverride;
  if ((!press && !override_check) || static_cast<QKeyEvent*>(event)->key() != Qt::Key_F1) {
    return QObject::eventFilter(watched, event);
  }
  int context = kNoHelpContext;
  if (qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr) {
    context = kMainMenuHelpContext;
  } else if (QWidget* window = QApplication::activeModalWidget()) {
    context = HelpContext(window);
  }
  // No context: the key goes on (in the main window it is the Index command).
  if (context == kNoHelpContext) return QObject::eventFilter(watched, event);
  if (override_check) {
    event->accept();  // the key press comes here instead of reaching a shortcut
    return true;
  }
  ShowHelp(context);
  return true;
}

}  // namespace orv
