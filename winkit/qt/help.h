#pragma once
// The program's help: pages built into the executable, shown in a help
// window of our own; F1 in a dialog opens the topic of its help context.
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QUrl>

class QScreen;
class QWidget;
class QTextBrowser;

namespace orv {

inline constexpr int kHelpIndex = 1;
inline constexpr int kHelpOnHelp = 2;
inline constexpr int kNoHelpContext = -1;
inline constexpr int kMainMenuHelpContext = 10;

// Makes the built-in resources (help pages, icon, glyphs) available; call once
// before using them. Further calls do nothing.
void InitOrvaleResources();

// Help context of a window (kNoHelpContext when none is set).
void SetHelpContext(QWidget* window, int context);
int HelpContext(const QWidget* window);

// The page for a help command: 1 the index, 2 help on help, any other value
// the topic of that context; a context without a topic gives the index.
QUrl HelpPageUrl(int command);

// Where a help window of `size` opens: right beside its owner's frame, or
// left of it when the screen has no room on the right, kept on the screen.
QPoint BesideOwner(const QRect& owner, const QSize& size, const QScreen* screen);

// Opens the page in the help window (made when needed, beside the window it
// helps with, raised when shown; Escape closes it) and returns the window's
// browser.
QTextBrowser* ShowHelp(int command);
// The help window's browser, or null when no help window is open.
QTextBrowser* CurrentHelpBrowser();
// Closes the help window (the program's main window does so as it goes).
void CloseHelp();

// F1: opens the topic of the active dialog's help context, or topic 10 while
// a menu is open; a window without a context lets the key pass.
class HelpKeyFilter final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace orv
