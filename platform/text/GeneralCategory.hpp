#pragma once

/// Swift `Unicode.GeneralCategory`: the Unicode General_Category of a scalar, one case per
/// two-letter category (comment), in Swift's order and with Swift's names.
namespace platform::text {

enum class GeneralCategory {
    uppercaseLetter,       // Lu
    lowercaseLetter,       // Ll
    titlecaseLetter,       // Lt
    modifierLetter,        // Lm
    otherLetter,           // Lo
    nonspacingMark,        // Mn
    spacingMark,           // Mc
    enclosingMark,         // Me
    decimalNumber,         // Nd
    letterNumber,          // Nl
    otherNumber,           // No
    connectorPunctuation,  // Pc
    dashPunctuation,       // Pd
    openPunctuation,       // Ps
    closePunctuation,      // Pe
    initialPunctuation,    // Pi
    finalPunctuation,      // Pf
    otherPunctuation,      // Po
    mathSymbol,            // Sm
    currencySymbol,        // Sc
    modifierSymbol,        // Sk
    otherSymbol,           // So
    spaceSeparator,        // Zs
    lineSeparator,         // Zl
    paragraphSeparator,    // Zp
    control,               // Cc
    format,                // Cf
    surrogate,             // Cs
    privateUse,            // Co
    unassigned,            // Cn
};

/// Whether the category is one of L*, M*, N*, P*, S*, Z*, C* (by its first letter).
bool isLetterCategory(GeneralCategory category);
bool isMarkCategory(GeneralCategory category);
bool isNumberCategory(GeneralCategory category);
bool isPunctuationCategory(GeneralCategory category);
bool isSymbolCategory(GeneralCategory category);
bool isSeparatorCategory(GeneralCategory category);
bool isOtherCategory(GeneralCategory category);

}  // namespace platform::text
