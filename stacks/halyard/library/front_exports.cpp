// The front end's service-access-point entries: raw requests and
// indications, the cell configuration and the seven layer-3 requests (each
// queued for the copy that runs the cell), and the status record.
#include "platform/export.h"
#include "stacks/halyard/library/library.h"

namespace {

std::int32_t ArrayRequest(halyard::ArrayExport which, const std::uint32_t* words) {
  return halyard::WriteArrayRequest(halyard::TheLibrary().front_context(), which, words);
}

}  // namespace

Q4700_EXPORT std::uint8_t Ext_Write_TetraDllRequest(const halyard::StructTetraDllSap* request) {
  return halyard::WriteTetraDllRequest(halyard::TheLibrary().front_context(), request);
}

Q4700_EXPORT void Ext_Read_TetraDllIndication(halyard::StructTetraDllSap* indication) {
  halyard::ReadTetraDllIndication(halyard::TheLibrary().front_context(), indication);
}

Q4700_EXPORT std::int32_t Ext_Write_Config_To_TetraDll(const std::uint32_t* config) {
  const std::int32_t result = ArrayRequest(halyard::ArrayExport::kConfig, config);
  if (result == 0) halyard::TheLibrary().RememberCellConfiguration(config);
  return result;
}

Q4700_EXPORT std::int32_t Ext_Write_CommandRegistration_To_TetraDll(const std::uint32_t* request) {
  return ArrayRequest(halyard::ArrayExport::kCommandRegistration, request);
}

Q4700_EXPORT std::int32_t Ext_Write_PagingRequest_To_TetraDll(const std::uint32_t* request) {
  return ArrayRequest(halyard::ArrayExport::kPaging, request);
}

Q4700_EXPORT std::int32_t Ext_Write_SdsSendRequest_To_TetraDll(const std::uint32_t* request) {
  return ArrayRequest(halyard::ArrayExport::kSds, request);
}

Q4700_EXPORT std::int32_t Ext_Write_DgnaRequest_To_TetraDll(const std::uint32_t* request) {
  return ArrayRequest(halyard::ArrayExport::kDgna, request);
}

Q4700_EXPORT std::int32_t Ext_Write_VoiceCallRequest_To_TetraDll(const std::uint32_t* request) {
  return ArrayRequest(halyard::ArrayExport::kVoiceCall, request);
}

Q4700_EXPORT std::int32_t Ext_Write_VoiceCallTxRequest_To_TetraDll(const std::uint32_t* request) {
  return ArrayRequest(halyard::ArrayExport::kVoiceCallTx, request);
}

Q4700_EXPORT std::int32_t Ext_Write_DtmfRequest_To_TetraDll(const std::uint32_t* request) {
  return ArrayRequest(halyard::ArrayExport::kDtmf, request);
}

Q4700_EXPORT void Ext_Read_StatusMsg_from_TetraDll(std::uint32_t* status) {
  halyard::Library& library = halyard::TheLibrary();
  halyard::ReadStatusMsg(library.front_context(), library.ready() ? library.l3() : nullptr, status);
}
