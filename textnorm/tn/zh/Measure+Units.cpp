// The zh unit table, in insertion order.
#include "textnorm/tn/zh/Measure.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::zh::measure {

const std::unordered_map<std::string_view, UnitInfo>& UNITS() {
    static const auto* table = new std::unordered_map<std::string_view, UnitInfo>(buildTable<UnitInfo>({
        {"mm", UnitInfo{"haomi"}},
        {"cm", UnitInfo{"limi"}},
        {"m", UnitInfo{"mi"}},
        {"km", UnitInfo{"gongli"}},
        {"in", UnitInfo{"yingcun"}},
        {"ft", UnitInfo{"yingchi"}},
        {"mi", UnitInfo{"yingli"}},
        {"mg", UnitInfo{"haoke"}},
        {"g", UnitInfo{"ke"}},
        {"kg", UnitInfo{"gongjin"}},
        {"lb", UnitInfo{"bang"}},
        {"oz", UnitInfo{"angsi"}},
        {"t", UnitInfo{"dun"}},
        {"ml", UnitInfo{"haosheng"}},
        {"l", UnitInfo{"sheng"}},
        {"L", UnitInfo{"sheng"}},
        {"km/h", UnitInfo{"gongli mei xiaoshi"}},
        {"mph", UnitInfo{"yingli mei xiaoshi"}},
        {"m/s", UnitInfo{"mi mei miao"}},
        {"s", UnitInfo{"miao"}},
        {"sec", UnitInfo{"miao"}},
        {"min", UnitInfo{"fenzhong"}},
        {"h", UnitInfo{"xiaoshi"}},
        {"hr", UnitInfo{"xiaoshi"}},
        {"°C", UnitInfo{"sheshidu"}},
        {"°F", UnitInfo{"huashidu"}},
        {"KB", UnitInfo{"qianzi jie"}},
        {"MB", UnitInfo{"zhaozi jie"}},
        {"GB", UnitInfo{"jizi jie"}},
        {"TB", UnitInfo{"taizi jie"}},
        {"Hz", UnitInfo{"hezi"}},
        {"kHz", UnitInfo{"qianhezi"}},
        {"MHz", UnitInfo{"zhaohezi"}},
        {"GHz", UnitInfo{"jihezi"}},
    }));
    return *table;
}

}  // namespace wordshaper::tn::zh::measure
