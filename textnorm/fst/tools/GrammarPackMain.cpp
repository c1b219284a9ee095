// grammar-pack <grammar.att> <out.fst.gz> <member name>: see GrammarPack.cpp.
#include <fstream>
#include <iostream>

#include "textnorm/fst/tools/GrammarPack.hpp"

int main(int argc, char** argv) {
    // Exactly three arguments are required; a wrong count exits with 2, apart from the 1 used for
    // a read, pack or write failure.
    if (argc != 4) {
        std::cerr << "usage: grammar-pack <grammar.att> <out.fst.gz> <member name>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "grammar-pack: cannot read " << argv[1] << "\n";
        return 1;
    }
    try {
        // The member is built whole in memory before the output is opened, so a grammar that
        // packGrammar refuses leaves any existing output file untouched.
        const std::string member = wordshaper::fst::tools::packGrammar(in, argv[3]);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(member.data(), static_cast<std::streamsize>(member.size()));
        // A failed open or write leaves the stream failed, so the flush check catches both and
        // sends them through the same error path.
        if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& error) {
        std::cerr << "grammar-pack: " << argv[1] << ": " << error.what() << "\n";
        return 1;
    }
    return 0;
}
