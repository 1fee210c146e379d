#pragma once
// Language texts the search index stores or shows.

#include <string>

#include "ejrecords/language.h"

namespace torvaej {

// The text of a document type box item (0 "All Report" ... 6 "All fiscal").
std::string TypeItemText(const TLanguage& language, int item);
// The type name stored with a document: the item that lists its type.
std::string TypeNameOf(const TLanguage& language, int32_t atype);

} // namespace torvaej
