// The es whitelist, in insertion order.
#include "textnorm/tn/es/Whitelist.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::es::whitelist {

// Maps each Spanish abbreviation to its spoken word; most come twice, with and without the final
// period, both giving the same word, while etc., p.ej. and S.A. appear only with the period.
const Whitelist& WHITELIST() {
    // The local static is set up once, on the first call, even when threads race to make it; the
    // table is allocated and never deleted, so the returned reference stays usable for the rest of
    // the program, static destruction included.
    static const auto* table = new Whitelist(buildTable<std::string_view>({
        {"Dr.", "doctor"},
        {"Dr", "doctor"},
        {"Dra.", "doctora"},
        {"Dra", "doctora"},
        {"Sr.", "senor"},
        {"Sr", "senor"},
        {"Sra.", "senora"},
        {"Sra", "senora"},
        {"Srta.", "senorita"},
        {"Srta", "senorita"},
        {"Prof.", "profesor"},
        {"Prof", "profesor"},
        {"Profa.", "profesora"},
        {"Profa", "profesora"},
        {"Ud.", "usted"},
        {"Ud", "usted"},
        {"Uds.", "ustedes"},
        {"Uds", "ustedes"},
        {"etc.", "etcetera"},
        {"p.ej.", "por ejemplo"},
        {"Av.", "avenida"},
        {"Av", "avenida"},
        {"Blvd.", "bulevar"},
        {"Blvd", "bulevar"},
        {"Col.", "colonia"},
        {"Col", "colonia"},
        {"Dept.", "departamento"},
        {"Dept", "departamento"},
        {"No.", "numero"},
        {"No", "numero"},
        {"Cia.", "compania"},
        {"Cia", "compania"},
        {"Ltda.", "limitada"},
        {"Ltda", "limitada"},
        {"S.A.", "sociedad anonima"},
        {"Gral.", "general"},
        {"Gral", "general"},
        {"Ing.", "ingeniero"},
        {"Ing", "ingeniero"},
        {"Lic.", "licenciado"},
        {"Lic", "licenciado"},
        {"Arq.", "arquitecto"},
        {"Arq", "arquitecto"},
        }));
    return *table;
}

}  // namespace wordshaper::tn::es::whitelist
