// The zh unit table, in insertion order.
#include "textnorm/tn/zh/Measure.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::zh::measure {

// A function-local static is initialized once, on the first call, with concurrent callers waiting.
// The table is allocated with new and never deleted, so the returned reference stays valid until
// the program ends, even during static destruction.
const UnitTable<UnitWord>& UNITS() {
    // Aliases such as "l"/"L", "s"/"sec" and "h"/"hr" are separate keys that share one reading.
    // "m" and "mi" are different units.
    static const auto* table = new UnitTable<UnitWord>(buildTable<UnitWord>({
        {"mm", UnitWord{"haomi"}},
        {"cm", UnitWord{"limi"}},
        {"m", UnitWord{"mi"}},
        {"km", UnitWord{"gongli"}},
        {"in", UnitWord{"yingcun"}},
        {"ft", UnitWord{"yingchi"}},
        {"mi", UnitWord{"yingli"}},
        {"mg", UnitWord{"haoke"}},
        {"g", UnitWord{"ke"}},
        {"kg", UnitWord{"gongjin"}},
        {"lb", UnitWord{"bang"}},
        {"oz", UnitWord{"angsi"}},
        {"t", UnitWord{"dun"}},
        {"ml", UnitWord{"haosheng"}},
        {"l", UnitWord{"sheng"}},
        {"L", UnitWord{"sheng"}},
        {"km/h", UnitWord{"gongli mei xiaoshi"}},
        {"mph", UnitWord{"yingli mei xiaoshi"}},
        {"m/s", UnitWord{"mi mei miao"}},
        {"s", UnitWord{"miao"}},
        {"sec", UnitWord{"miao"}},
        {"min", UnitWord{"fenzhong"}},
        {"h", UnitWord{"xiaoshi"}},
        {"hr", UnitWord{"xiaoshi"}},
        {"°C", UnitWord{"sheshidu"}},
        {"°F", UnitWord{"huashidu"}},
        {"KB", UnitWord{"qianzi jie"}},
        {"MB", UnitWord{"zhaozi jie"}},
        {"GB", UnitWord{"jizi jie"}},
        {"TB", UnitWord{"taizi jie"}},
        {"Hz", UnitWord{"hezi"}},
        {"kHz", UnitWord{"qianhezi"}},
        {"MHz", UnitWord{"zhaohezi"}},
        {"GHz", UnitWord{"jihezi"}},
    }));
    // Every call returns the same table.
    return *table;
}

}  // namespace wordshaper::tn::zh::measure
