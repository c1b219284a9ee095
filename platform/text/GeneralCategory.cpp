/*
 * Tests which two-letter group a GeneralCategory belongs to by comparing it against the first and
 * last case of that group, so each test depends on the enum's cases staying in their declared
 * order.
 */
#include "platform/text/GeneralCategory.hpp"

namespace platform::text {

bool isLetterCategory(GeneralCategory category) {
    return category >= GeneralCategory::uppercaseLetter && category <= GeneralCategory::otherLetter;
}
bool isMarkCategory(GeneralCategory category) {
    return category >= GeneralCategory::nonspacingMark && category <= GeneralCategory::enclosingMark;
}
bool isNumberCategory(GeneralCategory category) {
    return category >= GeneralCategory::decimalNumber && category <= GeneralCategory::otherNumber;
}
bool isPunctuationCategory(GeneralCategory category) {
    return category >= GeneralCategory::connectorPunctuation && category <= GeneralCategory::otherPunctuation;
}
bool isSymbolCategory(GeneralCategory category) {
    return category >= GeneralCategory::mathSymbol && category <= GeneralCategory::otherSymbol;
}
bool isSeparatorCategory(GeneralCategory category) {
    return category >= GeneralCategory::spaceSeparator && category <= GeneralCategory::paragraphSeparator;
}
// Everything from control to the end of the enum counts here: Cc, Cf, Cs, Co and Cn.
bool isOtherCategory(GeneralCategory category) {
    return category >= GeneralCategory::control;
}

}  // namespace platform::text
