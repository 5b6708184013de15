#pragma once
// Draws each line of a list as a marked line, the way an owner-drawn list
// with a fixed line height does: the list's own font and colours at the start
// of every line, selection colours on the selected line, the focus frame after.
// Given its list as parent, it also gives every line added an accessible text
// without the drawing codes.
#include <QStyledItemDelegate>

namespace vyk {

class MarkedLineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    MarkedLineDelegate(int startX, int lineHeight, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int startX_;
    int lineHeight_;
};

}  // namespace vyk
