/*
 * Declares one registration function per operation family. Each function fills a shared
 * KernelTable, keyed by operation name; the std::less<> comparator lets lookups use a string_view
 * without building a std::string. The linear algebra family, for example, stores a kernel factory
 * and an opset under "linear" and "matmul".
 */
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/ml/program/KernelRegistry.hpp"

/// Registration of the operation families (one function per file under kernels/).
namespace platform::ml::program {

using KernelTable = std::map<std::string, KernelEntry, std::less<>>;

void registerConstantKernels(KernelTable& table);
void registerElementwiseKernels(KernelTable& table);
void registerActivationKernels(KernelTable& table);
// Stores its entries by assignment, table[name] = {...}, so it replaces any entry already held
// under "linear" or "matmul".
void registerLinearAlgebraKernels(KernelTable& table);
void registerConvolutionKernels(KernelTable& table);
void registerNormalizationKernels(KernelTable& table);
void registerReductionKernels(KernelTable& table);
void registerShapeKernels(KernelTable& table);
void registerShapeFillKernels(KernelTable& table);
void registerSliceKernels(KernelTable& table);
void registerPoolingKernels(KernelTable& table);
void registerScatterGatherKernels(KernelTable& table);
void registerMiscKernels(KernelTable& table);
void registerResizeKernels(KernelTable& table);
void registerRandomKernels(KernelTable& table);
void registerRecurrentKernels(KernelTable& table);
void registerAttentionKernels(KernelTable& table);
void registerEinsumKernels(KernelTable& table);
void registerStateKernels(KernelTable& table);
void registerCompressionKernels(KernelTable& table);
void registerClassifierKernels(KernelTable& table);

}  // namespace platform::ml::program
