/*
 * Keeps each drop-down item's exact code-page bytes in its UserRole data beside the converted text
 * it shows, so reading items back returns those bytes rather than a round trip through QString.
 * Appending and inserting run under a guard that restores "no selection" when the list had none.
 * Appending builds every item first and adds them in one call when the model allows it.
 */
#include "shell/ComboItems.h"

#include <QByteArray>
#include <QList>
#include <QStandardItemModel>

namespace shell {

namespace {
// The explicit size keeps embedded NUL bytes instead of stopping at the first one.
QByteArray Bytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

QString AcpToQString(const std::string& acp, platform::CodePage cp) {
    return QString::fromStdString(platform::AcpToUtf8(acp, cp));
}

std::string QStringToAcp(const QString& text, platform::CodePage cp) {
    return platform::Utf8ToAcp(text.toStdString(), cp);
}

namespace {
// Qt makes the first item added to an empty list the current one; the platform's list
// selects nothing until it is told to. Restores "nothing" after an addition.
class KeepNoSelection {
public:
    // Records the state before the addition; the destructor checks it after the addition, when the
    // guard leaves scope.
    explicit KeepNoSelection(QComboBox* combo) : combo_(combo), none_(combo->currentIndex() < 0) {}
    ~KeepNoSelection() {
        if (none_ && combo_->currentIndex() >= 0) combo_->setCurrentIndex(-1);
    }
    KeepNoSelection(const KeepNoSelection&) = delete;
    KeepNoSelection& operator=(const KeepNoSelection&) = delete;

private:
    QComboBox* combo_;
    bool none_;
};
}  // namespace

void AppendComboItems(QComboBox* combo, const std::vector<std::string>& acps, platform::CodePage cp) {
    const KeepNoSelection keep(combo);
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    // Rows can go straight onto the invisible root only for a QStandardItemModel shown at column 0
    // from the root; any other setup adds the items one by one.
    if (!model || combo->modelColumn() != 0 || combo->rootModelIndex().isValid()) {
        for (const std::string& acp : acps) combo->addItem(AcpToQString(acp, cp), Bytes(acp));
        return;
    }
    // The items as addItem makes them, inserted in one go as addItems does.
    QList<QStandardItem*> items;
    items.reserve(static_cast<qsizetype>(acps.size()));
    for (const std::string& acp : acps) {
        auto* item = new QStandardItem(AcpToQString(acp, cp));
        item->setData(Bytes(acp), Qt::UserRole);
        items.append(item);
    }
    if (!items.isEmpty()) model->invisibleRootItem()->appendRows(items);
}

void InsertComboItem(QComboBox* combo, int position, const std::string& acp, platform::CodePage cp) {
    const KeepNoSelection keep(combo);
    combo->insertItem(position, AcpToQString(acp, cp), Bytes(acp));
}

std::string ComboItem(const QComboBox* combo, int position) {
    // An item added without byte data gives an empty string here.
    QByteArray b = combo->itemData(position).toByteArray();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

std::vector<std::string> ComboItems(const QComboBox* combo) {
    std::vector<std::string> items;
    items.reserve(static_cast<std::size_t>(combo->count()));
    for (int i = 0; i < combo->count(); ++i) items.push_back(ComboItem(combo, i));
    return items;
}

std::string ComboSelectedText(const QComboBox* combo) {
    const int i = combo->currentIndex();
    // currentIndex is -1 when nothing is selected.
    return i < 0 ? std::string() : ComboItem(combo, i);
}

}  // namespace shell
