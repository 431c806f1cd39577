// SPDX-License-Identifier: Apache-2.0
#include "views/disclosure.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "views/text_style.h"

namespace kelomar {
namespace {

// Implements a section whose open state is simply whether content_ exists. A click toggles the
// checkable label, whose toggled signal calls setExpanded(); code may also call setExpanded()
// directly, and both paths end with label, chevron and content in agreement. The labels laid over
// the button ignore the mouse, so clicks on them reach the button.
QLabel* passiveLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

Disclosure::Disclosure(const QString& iconPath, const QString& title, ContentFactory content,
                       int topMargin, QWidget* parent)
    : QWidget(parent),
      factory_(std::move(content)),
      label_(new QPushButton(this)),
      chevron_(passiveLabel(label_)),
      layout_(new QVBoxLayout(this)),
      topMargin_(topMargin) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    makeBorderless(label_);
    label_->setCheckable(true);
    label_->setAccessibleName(title);
    auto* row = new QHBoxLayout(label_);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    QLabel* icon = passiveLabel(label_);
    icon->setPixmap(QIcon(iconPath).pixmap(16, 16));
    QLabel* text = passiveLabel(label_);
    text->setText(title);
    setTextStyle(text, TextStyle::bodyMedium);
    row->addWidget(icon);
    row->addWidget(text);
    row->addStretch(1);
    row->addWidget(chevron_);
    // QPushButton computes its size hint from its own text and icon, not from a layout inside it,
    // so the row's height is imposed here.
    label_->setMinimumHeight(row->sizeHint().height());
    layout_->addWidget(label_);
    connect(label_, &QPushButton::toggled, this, &Disclosure::setExpanded);
    updateChevron();
}

void Disclosure::setExpanded(bool expanded) {
    if (expanded == isExpanded()) {
        return;
    }
    if (expanded) {
        auto* holder = new QWidget(this);
        auto* holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, topMargin_, 0, 0);
        holderLayout->addWidget(factory_(holder));
        content_ = holder;
        layout_->addWidget(content_);
    } else {
        // Deleting the holder at once also destroys the factory's widget and removes it from the
        // layout; pointers obtained from content() dangle afterwards.
        delete content_;
        content_ = nullptr;
    }
    {
        // After a direct call the button still has the old state, and setChecked would emit
        // toggled and re-enter this method.
        const QSignalBlocker blocker(label_);
        label_->setChecked(expanded);
    }
    updateChevron();
    emit expandedChanged(expanded);
}

void Disclosure::updateChevron() {
    chevron_->setText(isExpanded() ? QStringLiteral("⌄") : QStringLiteral("›"));
}

}  // namespace kelomar
