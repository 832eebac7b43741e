// The tag and cover reader on arbitrary bytes, of whatever format the first bytes show.

#include "fuzz/memoryfile.h"
#include "player/tagreading.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::MemoryFile file;
    const QString& path = file.hold(data, size);
    const player::SongTags tags = player::readTags(path);
    FUZZ_REQUIRE(tags.track >= 0);
    player::readEmbeddedCover(path);
    return 0;
}
