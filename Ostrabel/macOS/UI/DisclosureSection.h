#pragma once

#include <QString>
#include <QWidget>

class QToolButton;
class QVBoxLayout;

// A titled section whose content opens and closes under its title; closed when created.
class DisclosureSection final : public QWidget {
    Q_OBJECT

public:
    explicit DisclosureSection(const QString& title, QWidget* parent = nullptr);

    // Takes ownership of `content`.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

    bool isExpanded() const;
    void setExpanded(bool expanded);

private:
    QToolButton* m_toggle; // the title with its arrow
    QVBoxLayout* m_layout;
    QWidget* m_content = nullptr;
    bool m_expanded = false;
};
