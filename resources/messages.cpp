// The message table, compiled into each library from messages.def.
#include "common/kverrors.h"

#include <cstddef>

namespace {

struct Message {
    unsigned code;
    const char *text;
};

constexpr Message kMessages[] = {
#define KV_MESSAGE(code, text) {code, text},
#include "resources/messages.def"
#undef KV_MESSAGE
};

}  // namespace

extern "C" const char *kv_message_text(unsigned code) {
    for (const Message &m : kMessages)
        if (m.code == code) return m.text;
    return nullptr;
}
