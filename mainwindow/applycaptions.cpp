/*
 * Applies the caption table to one window. For each row it finds the control by objectName (the
 * root itself or a descendant), reads the key's text from the language and hands it to the setter
 * for the row's kind. A setter passes over an object of the wrong type without complaint. Rows run
 * in table order, so a later row for the same control overwrites an earlier one. SpokenName turns
 * each caption into a screen-reader name, and FolderChooserTexts reads the Dialog rows that
 * ApplyCaptions skips.
 */
#include "mainwindow/applycaptions.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>

#include "ejrecords/language.h"
#include "mainwindow/captions.h"
#include "mainwindow/columnsmodel.h"
#include "mainwindow/dialogs.h"
#include "mainwindow/radiogroup.h"

namespace torvaej {

namespace {

// The root is checked first because findChild searches only descendants, never the object it is
// called on.
QObject* Find(QWidget& root, std::string_view name) {
    const QString wanted = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    if (root.objectName() == wanted) return &root;
    return root.findChild<QObject*>(wanted);
}

void SetText(QObject* object, const QString& text) {
    // Only actions, buttons and labels take Text rows; other objects keep their text.
    if (auto* action = qobject_cast<QAction*>(object)) {
        action->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
        button->setText(text);
        button->setAccessibleName(SpokenName(text));
    } else if (auto* label = qobject_cast<QLabel*>(object)) {
        label->setText(text);
        // The field a label names is called by the label's words.
        if (QWidget* buddy = label->buddy()) buddy->setAccessibleName(SpokenName(text));
    }
}

void SetTab(QObject* object, const QString& text) {
    auto* page = qobject_cast<QWidget*>(object);
    if (!page) return;
    page->setAccessibleName(SpokenName(text));
    // A page sits below the tab widget's internal stack rather than directly under it, so the loop
    // climbs to the nearest QTabWidget. It stops there even when indexOf finds no tab for the
    // page.
    for (QWidget* up = page->parentWidget(); up; up = up->parentWidget())
        if (auto* tabs = qobject_cast<QTabWidget*>(up)) {
            if (const int i = tabs->indexOf(page); i >= 0) tabs->setTabText(i, text);
            return;
        }
}

void SetItem(QObject* object, int item, const QString& text) {
    if (auto* box = qobject_cast<QComboBox*>(object)) {
        // An index at or beyond the box's count is dropped, so the table can name more items than
        // a box holds.
        if (item < box->count()) box->setItemText(item, text);
    } else if (auto* group = qobject_cast<TRadioGroup*>(object)) {
        group->SetItemText(item, text);
    }
}

void SetColumn(QObject* object, std::string_view field, const QString& text) {
    auto* view = qobject_cast<QTableView*>(object);
    if (!view) return;
    // dynamic_cast is used because TColumnsModel declares no Q_OBJECT for qobject_cast. Views with
    // another model, and fields that are not columns, are passed over.
    if (auto* model = dynamic_cast<TColumnsModel*>(view->model()))
        model->SetTitle(QString::fromUtf8(field.data(), static_cast<qsizetype>(field.size())),
                        text);
}

} // namespace

QString SpokenName(const QString& caption) {
    QString name = caption;
    // "&&" stands for a literal ampersand. It is parked as \x01 while single mnemonic marks are
    // removed, then restored: "Save && &Exit" becomes "Save & Exit".
    name.replace("&&", "\x01");
    name.remove('&');
    name.replace("\x01", "&");
    name = name.trimmed();
    // Every trailing colon goes, then the text is trimmed again so "Name :" ends as "Name".
    while (name.endsWith(':'))
        name.chop(1);
    return name.trimmed();
}

TFolderChooserTexts FolderChooserTexts() {
    const auto text = [](std::string_view field) {
        // The key comes from the table's Dialog rows, looked up by field.
        return QString::fromStdString(Language().Caption(DialogTextKey("SelectDirectory", field)));
    };
    // The braces fill the struct's members in their declared order, so these six fields must stay
    // in that order.
    return {text("caption"), text("prompt"),  text("ok"),
            text("cancel"),  text("folders"), text("drives")};
}

void ApplyCaptions(QWidget& root, const TLanguage& language) {
    for (const TCaption& c : CaptionTable()) {
        QObject* object = Find(root, c.object);
        // Controls this window lacks are skipped, so one table serves every window.
        if (!object) continue;
        const QString text = QString::fromStdString(language.Caption(c.key));
        switch (c.kind) {
        case TCaptionKind::Text:
            SetText(object, text);
            break;
        case TCaptionKind::Title:
            // Title rows act only on group boxes; other objects are passed over.
            if (auto* group = qobject_cast<QGroupBox*>(object)) {
                group->setTitle(text);
                group->setAccessibleName(SpokenName(text));
            }
            break;
        case TCaptionKind::Tab:
            SetTab(object, text);
            break;
        case TCaptionKind::Item:
            SetItem(object, c.item, text);
            break;
        case TCaptionKind::Column:
            SetColumn(object, c.field, text);
            break;
        case TCaptionKind::Dialog:
            break; // read when the dialog opens
        }
    }
}

} // namespace torvaej
