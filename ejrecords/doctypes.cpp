/*
 * Turns document type box positions and stored record type codes into texts from the loaded
 * language.
 */
#include "ejrecords/doctypes.h"

namespace torvaej {

std::string TypeItemText(const TLanguage& language, int item) {
    static const char* const kKeys[] = {"s264", "s226", "s227", "s228", "s2281", "s2282", "s2283"};
    // A position outside 0 to 6 gives an empty text instead of reading past the key table.
    if (item < 0 || item > 6) return {};
    return language.Text(kKeys[item]);
}

std::string TypeNameOf(const TLanguage& language, int32_t atype) {
    switch (atype) {
    case 1: return TypeItemText(language, 1);
    case 2: return TypeItemText(language, 2);
    case 6: return TypeItemText(language, 3);
    case 7: return TypeItemText(language, 4);
    // Types 4 and 8 share one item; any code not listed, such as 3 or 5, gives an empty name.
    case 4:
    case 8: return TypeItemText(language, 5);
    default: return {};
    }
}

} // namespace torvaej
