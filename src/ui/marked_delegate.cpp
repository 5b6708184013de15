#include "ui/marked_delegate.h"

#include "ui/qt_canvas.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace vyk {

MarkedLineDelegate::MarkedLineDelegate(int startX, int lineHeight, QObject* parent)
    : QStyledItemDelegate(parent), startX_(startX), lineHeight_(lineHeight)
{
    // A screen reader reads each line as it is seen, without its drawing codes.
    auto* view = qobject_cast<QAbstractItemView*>(parent);
    if (!view || !view->model())
        return;
    QAbstractItemModel* model = view->model();
    connect(
        model, &QAbstractItemModel::rowsInserted, this, [model](const QModelIndex& parentIndex, int first, int last) {
            for (int row = first; row <= last; ++row) {
                const QModelIndex index = model->index(row, 0, parentIndex);
                model->setData(index, markedLineText(index.data(Qt::DisplayRole).toString()), Qt::AccessibleTextRole);
            }
        });
}

void MarkedLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QWidget* list = option.widget;
    const QPalette& palette = list ? list->palette() : option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    const QColor background = selected ? palette.color(QPalette::Highlight) : palette.color(QPalette::Base);
    const QColor text = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);

    // The clip keeps a long line within its row; restore lifts it again before the focus frame is
    // drawn over the finished line.
    painter->save();
    painter->setClipRect(option.rect);
    painter->fillRect(option.rect, background);
    QtCanvas canvas(*painter, list ? list->font() : option.font, text, background, QPoint(option.rect.left(), 0));
    drawMarkedLine(index.data(Qt::DisplayRole).toString(), canvas, static_cast<std::uint16_t>(startX_),
                   static_cast<std::uint16_t>(option.rect.top() + 2));
    painter->restore();

    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.rect = option.rect;
        focus.backgroundColor = background;
        QStyle* style = list ? list->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, list);
    }
}

QSize MarkedLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // As wide as the view shows, whatever the rectangle that is asked about:
    // a line never makes the list scroll sideways.
    const auto* view = qobject_cast<const QAbstractItemView*>(parent());
    // A viewport without a width yet gives 0, and 100 is used instead. A viewport 300 wide with a
    // line height of 18 gives 300 by 18.
    const int width = view ? view->viewport()->width() : option.rect.width();
    return {width > 0 ? width : 100, lineHeight_};
}

}  // namespace vyk
