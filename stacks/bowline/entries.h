// The front end's entries of the library (plain C functions), declared once
// for the library's own entries that call each other and for the tests that
// call them as the front end does.
#pragma once

#include <cstdint>

extern "C" {
int Bowline_Init(const std::uint32_t* in, std::uint32_t* out) noexcept;
int Bowline_PhyicalSettings(const std::uint32_t* settings) noexcept;
int Bowline_SetPollEvent(const char* name) noexcept;
int Bowline_WriteToken(const char* name) noexcept;
int Bowline_WriteToken_AtExit(std::uint32_t enable) noexcept;
int Bowline_WriteDllSapLog(std::uint32_t enable, std::uint32_t seconds) noexcept;
int Bowline_Load_Advanced_Cfg(const char* file, char* error_text, std::uint32_t size) noexcept;
int Bowline_Save_Advanced_Cfg(const char* file) noexcept;
int Bowline_UMac_Send(const std::uint32_t* message) noexcept;
int Bowline_UMac_Receive(std::uint32_t* message) noexcept;
int Bowline_L3_Send(const std::uint32_t* message) noexcept;
int Bowline_L3_Receive(std::uint32_t* message) noexcept;
int Bowline_API_Receive(const std::uint32_t* message) noexcept;
int Ext_Read_StatusMsg_from_DmrDll(std::uint32_t* status) noexcept;
int Ext_Write_Config_To_DmrDll(const std::uint32_t* request) noexcept;
int Ext_Write_CommandRegistration_To_DmrDll(const std::uint32_t* request) noexcept;
int Ext_Write_PagingRequest_To_DmrDll(const std::uint32_t* request) noexcept;
int Ext_Write_SdsSendRequest_To_DmrDll(const std::uint32_t* request) noexcept;
int Ext_Write_DgnaRequest_To_DmrDll(const std::uint32_t* request) noexcept;
int Ext_Write_VoiceCallRequest_To_DmrDll(const std::uint32_t* request) noexcept;
int Ext_Write_VoiceCallTxRequest_To_DmrDll(const std::uint32_t* request) noexcept;
int Ext_Write_DtmfRequest_To_DmrDll(const std::uint32_t* request) noexcept;

// The TETRA-named entries.
int Ext_Write_Config_To_TetraDll(const std::uint32_t* request) noexcept;
int Ext_Write_SdsSendRequest_To_TetraDll(const std::uint32_t* request) noexcept;
int Ext_Write_VoiceCallRequest_To_TetraDll(const std::uint32_t* request) noexcept;
int Ext_Write_DtmfRequest_To_TetraDll(const std::uint32_t* request) noexcept;
void Opt_RFMeasurements(double* a, double* b, double* c, double* d) noexcept;
}
