// The de whitelist, in insertion order.
#include "textnorm/tn/de/Whitelist.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::de::whitelist {

// Maps German abbreviations, most of them with and without their dot, to their spoken words, such
// as "z.B." to "zum beispiel".
const Whitelist& WHITELIST() {
    // The table is built once, even under concurrent first calls, and never deleted, so the
    // returned reference stays valid.
    static const auto* table = new Whitelist(buildTable<std::string_view>({
        {"Dr.", "doktor"},
        {"Dr", "doktor"},
        {"Hr.", "herr"},
        {"Hr", "herr"},
        {"Fr.", "frau"},
        {"Fr", "frau"},
        {"Prof.", "professor"},
        {"Prof", "professor"},
        {"St.", "sankt"},
        {"St", "sankt"},
        {"Jr.", "junior"},
        {"Sr.", "senior"},
        {"z.B.", "zum beispiel"},
        {"d.h.", "das heisst"},
        {"usw.", "und so weiter"},
        {"etc.", "et cetera"},
        {"bzw.", "beziehungsweise"},
        {"evtl.", "eventuell"},
        {"ca.", "circa"},
        {"Nr.", "nummer"},
        {"Str.", "strasse"},
        {"GmbH", "gesellschaft mit beschraenkter haftung"},
        {"AG", "aktiengesellschaft"},
        {"Abt.", "abteilung"},
        {"Tel.", "telefon"},
        }));
    return *table;
}

}  // namespace wordshaper::tn::de::whitelist
