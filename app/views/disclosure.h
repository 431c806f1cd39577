// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kelomar {

// A section that opens and closes under a clickable label (a chevron, an
// icon and a title). Its content is built when the section opens and thrown
// away when it closes, so each opening starts from fresh view state.
//
// Threading: main thread.
class Disclosure : public QWidget {
    Q_OBJECT

  public:
    using ContentFactory = std::function<QWidget*(QWidget* parent)>;

    // `topMargin` separates the content from the label.
    Disclosure(const QString& iconPath, const QString& title, ContentFactory content, int topMargin,
               QWidget* parent = nullptr);

    bool isExpanded() const { return content_ != nullptr; }
    void setExpanded(bool expanded);
    // Null while closed.
    QWidget* content() const { return content_; }
    // The clickable label that opens and closes the section.
    QPushButton* label() const { return label_; }

  signals:
    void expandedChanged(bool expanded);

  private:
    void updateChevron();

    ContentFactory factory_;
    QPushButton* label_;
    QLabel* chevron_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    int topMargin_;
};

}  // namespace kelomar
