#include "tests/support/ToneModelGenerator+SmallPack.hpp"

#include <nlohmann/json.hpp>

#include "platform/sys/AtomicFile.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/SafetensorsWriter.hpp"
#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

namespace {

using Geometry = SmallPackCounterModels::Geometry;

void statement(std::string& s, const std::string& type, const std::string& name, const std::string& call) {
    s += "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

std::string shapeText(const std::vector<int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}
std::string f32(const std::vector<int64_t>& shape) { return "tensor<fp32, " + shapeText(shape) + ">"; }
std::string f16(const std::vector<int64_t>& shape) { return "tensor<fp16, " + shapeText(shape) + ">"; }

std::string cacheType(const Geometry& g) { return f16({1, g.cacheLen, g.kvHeads, g.headDim}); }

std::string cacheStates(const Geometry& g) {
    std::string states;
    for (int64_t i = 0; i < g.layers; ++i) {
        for (const char* kind : {"k_cache", "v_cache"}) {
            states += ", state<" + cacheType(g) + "> " + kind + std::to_string(i);
        }
    }
    return states;
}

void growState(std::string& s, const std::string& type, const std::string& name, const std::string& growth) {
    statement(s, type, name + "_old", "read_state(input = " + name + ")");
    statement(s, type, name + "_new", "add(x = " + name + "_old, y = " + growth + ")");
    s += "        write_state(data = " + name + "_new, input = " + name + ")[name = string(\"" + name + "_write\")];\n";
}

void growCaches(std::string& s, const Geometry& g, const std::string& growth) {
    for (int64_t i = 0; i < g.layers; ++i) {
        for (const std::string kind : {"k_cache", "v_cache"}) growState(s, cacheType(g), kind + std::to_string(i), growth);
    }
}

/// latent [1, ldim], phase [1, 2P], conv0 [1, 2] -> audio [1, frameSize], conv0_out.
void decode(std::string& s, const Geometry& g, const std::string& latent) {
    const int64_t phases = 2 * g.framesInContext;
    std::string indices;
    for (int64_t i = 0; i < phases; ++i) indices += (i ? ", " : "") + std::to_string(0.01 * static_cast<double>(i));
    statement(s, f32({1, phases}), "phase_weighted",
              "mul(x = phase, y = tensor<fp32, [" + std::to_string(phases) + "]>([" + indices + "]))");
    statement(s, f32({1, 1}), "phase_gain_part",
              "reduce_sum(axes = tensor<int32, [1]>([1]), keep_dims = bool(true), x = phase_weighted)");
    statement(s, f32({1, 1}), "phase_gain", "add(x = phase_gain_part, y = fp32(1))");
    statement(s, f32({1, g.frameSize}), "tiled",
              "tile(reps = tensor<int32, [2]>([1, " + std::to_string(g.frameSize / g.ldim) + "]), x = " + latent + ")");
    statement(s, f32({1, g.frameSize}), "scaled", "mul(x = tiled, y = phase_gain)");
    statement(s, f32({1, 1}), "conv_first",
              "slice_by_index(begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([1, 1]), x = conv0)");
    statement(s, f32({1, 1}), "conv_term", "mul(x = conv_first, y = fp32(0.001))");
    statement(s, f32({1, g.frameSize}), "audio", "add(x = scaled, y = conv_term)");
    statement(s, f32({1, 2}), "conv0_out", "add(x = conv0, y = fp32(1))");
}

}  // namespace

void SmallPackCounterModels::writeStateful(const std::filesystem::path& bundle, const Geometry& g) {
    const std::string states = cacheStates(g);
    const std::string z = std::to_string(g.ldim);
    const std::string phases = std::to_string(2 * g.framesInContext);
    std::string prefill;
    statement(prefill, "tensor<fp16, [1]>", "growth", "cast(dtype = string(\"fp16\"), x = valid_len)");
    growCaches(prefill, g, "growth");
    statement(prefill, "tensor<fp32, [1]>", "new_position", "add(x = position, y = valid_len)");
    auto step = [&](std::string& s) {
        growCaches(s, g, "fp16(1)");
        statement(s, f32({1, g.ldim}), "flat_sequence",
                  "reshape(shape = tensor<int32, [2]>([1, " + z + "]), x = sequence)");
        statement(s, f32({1, g.ldim}), "latent_final", "add(x = flat_sequence, y = latent_init)");
        statement(s, "tensor<fp32, [1]>", "is_eos", "identity(x = position)");
    };
    std::string generate;
    step(generate);
    std::string generateDecode;
    step(generateDecode);
    growState(generateDecode, f16({1, 4}), "attn0_cache", "fp16(1)");
    decode(generateDecode, g, "latent_final");
    const std::string stepInputs = "tensor<fp32, [1, 1, " + z + "]> sequence, tensor<fp32, [1, " + z +
                                   "]> latent_init, tensor<fp32, [1]> position";
    const std::string program =
        "program(1.3)\n{\n    func prefill<ios18>(tensor<fp32, [1, " + std::to_string(g.prefillRows) + ", " +
        std::to_string(g.dModel) + "]> conditioning, tensor<fp32, [1]> valid_len, tensor<fp32, [1]> position" + states +
        ", state<tensor<fp16, [1, 4]>> attn0_cache) {\n" + prefill + "    } -> (new_position);\n" +
        "    func generate<ios18>(" + stepInputs + states + ", state<tensor<fp16, [1, 4]>> attn0_cache) {\n" + generate +
        "    } -> (latent_final, is_eos);\n" + "    func generate_decode<ios18>(" + stepInputs +
        ", tensor<fp32, [1, " + phases + "]> phase, tensor<fp32, [1, 2]> conv0" + states +
        ", state<tensor<fp16, [1, 4]>> attn0_cache) {\n" + generateDecode +
        "    } -> (latent_final, is_eos, audio, conv0_out);\n}\n";
    MlBundleWriter(bundle).write(program, true);
}

void SmallPackCounterModels::writeMimiDecoder(const std::filesystem::path& bundle, const Geometry& g,
                                              int64_t latentCount) {
    std::string body;
    const std::string latent = latentCount == g.ldim ? "latent" : "latent_head";
    if (latentCount != g.ldim) {
        statement(body, f32({1, g.ldim}), "latent_head",
                  "slice_by_index(begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([1, " +
                      std::to_string(g.ldim) + "]), x = latent)");
    }
    decode(body, g, latent);
    const std::string program = "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [1, " + std::to_string(latentCount) +
                                "]> latent, tensor<fp32, [1, " + std::to_string(2 * g.framesInContext) +
                                "]> phase, tensor<fp32, [1, 2]> conv0) {\n" + body + "    } -> (audio, conv0_out);\n}\n";
    MlBundleWriter(bundle).write(program, true);
}

std::string SmallPackCounterModels::archJson(const Geometry& g) {
    const nlohmann::json json = {
        {"model_id", "tone-small"}, {"d_model", g.dModel}, {"num_layers", g.layers}, {"num_heads", g.kvHeads},
        {"num_kv_heads", g.kvHeads}, {"head_dim", g.headDim}, {"attn_dim", g.kvHeads * g.headDim},
        {"kv_dim", g.kvHeads * g.headDim}, {"ff_dim", 4 * g.dModel}, {"z_dim", g.ldim}, {"ldim", g.ldim},
        {"flow_type", "lsd"}, {"rope_max_period", 10000.0}, {"eos_threshold", -4.0}, {"temperature", 0.7},
        {"min_frames_before_eos", 2}, {"text_vocab", static_cast<int64_t>(PocketToneSet::pieces().size())},
        {"insert_bos_before_voice", false}, {"sample_rate", 24000}, {"frame_size", g.frameSize},
        {"upsample_stride", g.frameSize}, {"mimi_decoder_dim", 8}, {"mimi_decoder_layers", 1},
        {"mimi_decoder_heads", 1}, {"mimi_decoder_head_dim", 8}, {"mimi_decoder_context", g.framesInContext}};
    return json.dump();
}

std::string SmallPackCounterModels::stateJson(const Geometry& g) {
    const nlohmann::json json = {{"functions", {"prefill", "generate", "generate_decode"}},
                                 {"kv_cache_len", g.cacheLen},
                                 {"cond_prefill_t_max", g.prefillRows},
                                 {"mimi_phases", 2 * g.framesInContext},
                                 {"mimi_capacity", g.framesInContext},
                                 {"mimi_tokens_per_frame", 1},
                                 {"mimi_conv_io", {{"conv0", {1, 2}}}},
                                 {"mimi_state", {{"attn0_cache", {1, 4}}}}};
    return json.dump();
}

void SmallPackCounterModels::writePack(const std::filesystem::path& folder, const Geometry& g) {
    writeStateful(folder / "pocket_state.mlmodelc", g);
    writeMimiDecoder(folder / "mimi_decoder.mlmodelc", g, g.ldim);
    // Compiled bundles carry a "coremldata.bin"; the pack's presence check looks for it.
    for (const char* bundle : {"pocket_state.mlmodelc", "mimi_decoder.mlmodelc"}) {
        platform::sys::writeFileAtomically(folder / bundle / "coremldata.bin", std::string(16, '\0'));
    }
    platform::sys::writeFileAtomically(folder / "arch.json", archJson(g));
    platform::sys::writeFileAtomically(folder / "pocket_state.json", stateJson(g));
    const auto constants = folder / "constants_bin";
    std::filesystem::create_directories(constants);
    const auto vocab = static_cast<std::size_t>(PocketToneSet::pieces().size());
    std::vector<float> table(vocab * static_cast<std::size_t>(g.dModel));
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i / static_cast<std::size_t>(g.dModel));
    platform::sys::writeFileAtomically(constants / "text_embed_table.bin", float32Bytes(table));
    std::vector<float> bos(static_cast<std::size_t>(g.ldim), 0.5f);
    platform::sys::writeFileAtomically(constants / "bos_emb.bin", float32Bytes(bos));
    platform::sys::writeFileAtomically(constants / "tokenizer.model", PocketToneSet::tokenizerModel());
    std::vector<SafetensorsEntry> entries;
    const int64_t rows = 4;
    for (int64_t i = 0; i < g.layers; ++i) {
        const std::string prefix = "transformer.layers." + std::to_string(i) + ".self_attn/";
        std::vector<float> cache(static_cast<std::size_t>(2 * rows * g.kvHeads * g.headDim), 2.0f);
        entries.push_back({prefix + "cache", "F32", {2, 1, rows, g.kvHeads, g.headDim}, float32Bytes(cache)});
        entries.push_back({prefix + "offset", "I64", {}, int64Bytes(rows)});
    }
    platform::sys::writeFileAtomically(constants / "alba.safetensors", safetensorsFile(entries));
}

}  // namespace tessaphone::testing
