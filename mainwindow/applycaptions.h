#pragma once
// Puts the language's texts on the controls of a window, by the caption
// table; controls a window does not have are passed over.

#include <QString>

class QWidget;

namespace torvaej {

class TLanguage;

void ApplyCaptions(QWidget& root, const TLanguage& language);

// The folder chooser's texts in the language in use.
struct TFolderChooserTexts;
TFolderChooserTexts FolderChooserTexts();

// The name a screen reader says for a caption: without the mnemonic marks
// and without a trailing colon.
QString SpokenName(const QString& caption);

} // namespace torvaej
