// KV_MEMALLOC, KV_MEMREALLOC, KV_MEMDEALLOC: zero-filled blocks on the
// platform's block registry, which remembers every live block so that a
// pointer that is not a block start is recognised without reading memory in
// front of it (no hidden header is needed).
#include "engine/engine.h"

ENGINE_EXPORT void *KV_MEMALLOC(uint32_t size) {
    EngineCall call;
    void *block = kvp_block_alloc(size);
    if (!block) KVERRORMSG(KVE_ALLOC);
    return block;
}

ENGINE_EXPORT void *KV_MEMREALLOC(void *block, uint32_t size) {
    EngineCall call;
    if (!block || !kvp_is_block(block)) return nullptr;
    return kvp_block_realloc(block, size);
}

ENGINE_EXPORT int16_t KV_MEMDEALLOC(void *block) {
    EngineCall call;
    if (!block) return 0;
    if (kvp_is_block(block)) return static_cast<int16_t>(kvp_block_free(block));
    return kvp_is_readable(block, 1) ? 0 : 1;
}
