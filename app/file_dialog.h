#pragma once
// The program's file dialogs: Qt's own dialog (the same on every desktop)
// made safe to point anywhere. Its list is decorated by name and kind only,
// so a directory such as /proc, with files whose reading blocks, or a FIFO,
// shows at once.
#include <QFileIconProvider>

class QFileDialog;

namespace orv {

// Icons and type texts from what a directory listing already knows (folder,
// drive, file, the name's suffix); no file is opened to find its type.
class NameOnlyIconProvider final : public QFileIconProvider {
 public:
  NameOnlyIconProvider();
  using QFileIconProvider::icon;
  QIcon icon(const QFileInfo& info) const override;
  QString type(const QFileInfo& info) const override;

 private:
  // Made once on the GUI thread: the dialog's model asks from its own thread.
  QIcon drive_;
  QIcon folder_;
  QIcon file_;
};

// Sets up a file dialog the program shows: Qt's dialog, the icon provider
// above, a size and columns that show whole names.
void PrepareFileDialog(QFileDialog& dialog);

}  // namespace orv
