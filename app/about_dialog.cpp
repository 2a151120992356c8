/*
 * Builds the About box entirely in its constructor: the form is set up, its caption and two texts
 * are filled from the configured texts, and the size is fixed last, so that it is measured with
 * those texts in place.
 */
#include "app/about_dialog.h"

#include "app/form_parts.h"
#include "app/qt_text.h"
#include "base/configured_texts.h"
#include "winkit/qt/help.h"

#include "ui_about_dialog.h"

namespace orv {

inline constexpr int kAboutHelpContext = 1401;

TAboutB1::TAboutB1(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TAboutB1>()) {
  ui_->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(ToQ(ConfiguredText(TextId::kAboutCaption)));
  SetHelpContext(this, kAboutHelpContext);
  ui_->Id1->setText(ToQ(ConfiguredText(TextId::kAboutText1)));
  ui_->Id2->setText(ToQ(ConfiguredText(TextId::kAboutText2)));
  connect(ui_->OKButton, &QPushButton::clicked, this, &QDialog::accept);
  FixSizeToContent(this, QSize(319, 256));
}

TAboutB1::~TAboutB1() = default;

}  // namespace orv
