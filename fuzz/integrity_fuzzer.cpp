// integrity_fuzzer.cpp -- libFuzzer target for the integrity record and the
// init record as native code reads them (runtime/integrity.h).
//
// The input is a program file after a 4-byte header: a little-endian length
// that, reduced modulo the file's size + 1, is the runtime length the stub
// would take from its own headers.  Each input is
//   * checked as the stub checks its own file at start;
//   * measured as an ELF image, its first kRecordSize bytes after the
//     runtime read as a record and the whole read as an init record;
//   * sealed in memory, when it can be: the sealed file must then check out
//     whole, and with one byte of its runtime inverted it must be damaged.
// A crash, a sanitizer report, or a broken property (abort) is a finding.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../runtime/integrity.h"

using namespace quarrion;

namespace {

integrity::Verdict check(const std::string& bytes, uint64_t stub) {
    zip::MemorySource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return integrity::check_program(source, stub);
}

[[noreturn]] void broken(const char* property, const integrity::Verdict& v) {
    std::fprintf(stderr, "integrity_fuzzer: %s (status %d: %s)\n", property,
                 static_cast<int>(v.status), v.reason.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    uint32_t hint = zip::get_u32(data);
    std::string file(reinterpret_cast<const char*>(data + 4), size - 4);
    uint64_t stub = hint % (file.size() + 1);

    check(file, stub);
    zip::MemorySource source(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    integrity::elf_image_size(source);
    integrity::Record record;
    if (file.size() >= stub + integrity::kRecordSize) {
        integrity::parse_record(std::string_view(file).substr(stub, integrity::kRecordSize),
                                record);
    }
    integrity::InitRecord init;
    integrity::parse_init_record(file, init);

    std::vector<integrity::Patch> patches;
    std::string message;
    if (integrity::seal_patches(source, patches, message) != integrity::SealStatus::sealed) {
        return 0;
    }
    for (const integrity::Patch& p : patches) {
        file.replace(p.offset, p.bytes.size(), p.bytes);
    }
    integrity::Record sealed;
    if (!integrity::parse_record(patches[0].bytes, sealed) || !sealed.sealed) {
        broken("a seal writes a record that does not read back", {});
    }
    integrity::Verdict v = check(file, sealed.stub);
    if (v.status != integrity::Status::ok) {
        broken("a sealed file does not check out", v);
    }
    if (sealed.stub > 0) {
        size_t at = hint % sealed.stub;
        file[at] = static_cast<char>(file[at] ^ 0x5a);
        v = check(file, sealed.stub);
        if (v.status != integrity::Status::damaged) {
            broken("a sealed file with a byte of its runtime changed is not damaged", v);
        }
    }
    return 0;
}
