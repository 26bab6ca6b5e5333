// The front end's key-store entries: keys and mobiles of the key table of
// this process's copy (-1 when the copy did not start).
#include "platform/export.h"
#include "stacks/halyard/keystore/key_table.h"
#include "stacks/halyard/library/library.h"

namespace {

halyard::keystore::StructAieKeyTable* Table() {
  return static_cast<halyard::keystore::StructAieKeyTable*>(halyard::TheLibrary().key_table());
}
const stk::TokenBufferHandle* Trace() {
  return halyard::TheLibrary().ready() ? halyard::TheLibrary().copy().trace() : nullptr;
}

}  // namespace

Q4700_EXPORT std::int32_t Ext_Aie_AddKey(const halyard::AieKeyRecord* key) {
  return halyard::keystore::Ext_Aie_AddKey(Table(), key, Trace());
}

Q4700_EXPORT std::int32_t Ext_Aie_DeleteKey(const halyard::AieKeyRecord* key) {
  return halyard::keystore::Ext_Aie_DeleteKey(Table(), key, Trace());
}

Q4700_EXPORT std::int32_t Ext_Aie_DeleteAllKeys() { return halyard::keystore::Ext_Aie_DeleteAllKeys(Table(), Trace()); }

Q4700_EXPORT std::int32_t Ext_Aie_AddMobile(const halyard::AieMobileRecord* mobile) {
  return halyard::keystore::Ext_Aie_AddMobile(Table(), mobile, Trace());
}

Q4700_EXPORT std::int32_t Ext_Aie_DeleteMobile(const halyard::AieMobileRecord* mobile) {
  return halyard::keystore::Ext_Aie_DeleteMobile(Table(), mobile, Trace());
}

Q4700_EXPORT std::int32_t Ext_Aie_DeleteAllMobiles() {
  return halyard::keystore::Ext_Aie_DeleteAllMobiles(Table(), Trace());
}
