#pragma once
// Pieces that several forms share.
#include <QDialog>
#include <QPushButton>
#include <QSize>

namespace orv {

// The forms' OK and Cancel buttons (Button4 and Button5): OK accepts the
// dialog, Cancel rejects it.
void ConnectOkCancel(QDialog* dialog, QPushButton* ok, QPushButton* cancel);

// Makes the dialog's size fixed: its content's size in the platform's font,
// at least `design` (the form's design size), so no control is ever squeezed
// and the dialog cannot be resized or maximised.
void FixSizeToContent(QDialog* dialog, QSize design);

}  // namespace orv
