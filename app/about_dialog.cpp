#include "app/about_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/form_parts.h"
#include "app/qt_text.h"
#include "base/configured_texts.h"
#include "winkit/qt/help.h"

namespace orv {

inline constexpr int kAboutHelpContext = 1401;

TAboutB1::TAboutB1(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TAboutB1"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(ToQ(ConfiguredText(TextId::kAboutCaption)));
  SetHelpContext(this, kAboutHelpContext);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameShape(QFrame::NoFrame);
  Id1 = new QLabel(ToQ(ConfiguredText(TextId::kAboutText1)), Panel1);
  Id1->setObjectName(QStringLiteral("Id1"));
  Id1->setAlignment(Qt::AlignCenter);
  Id1->setMinimumSize(289, 121);
  Bevel1 = new QFrame(Panel1);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Raised);
  Id2 = new QLabel(ToQ(ConfiguredText(TextId::kAboutText2)), Panel1);
  Id2->setObjectName(QStringLiteral("Id2"));
  Id2->setAlignment(Qt::AlignCenter);
  Id2->setWordWrap(true);
  Id2->setMinimumSize(289, 57);
  auto* inner = new QVBoxLayout(Panel1);
  inner->addWidget(Id1, 1);
  inner->addWidget(Bevel1);
  inner->addWidget(Id2);

  OKButton = new QPushButton(QStringLiteral("&OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OKButton);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Panel1, 1);
  layout->addLayout(buttons);
  FixSizeToContent(this, QSize(319, 256));
}

}  // namespace orv
