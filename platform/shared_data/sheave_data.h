// The shared-data library libSheave.so: what the front end and the signal
// service exchange outside the command ports. Its state lives in one named
// mapping, so both processes see the same data.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/shared_data/circ_buf_record.h"

namespace sheave_data {

inline constexpr int kLibPathBytes = 260;       // option library path with its NUL
inline constexpr int kSioChannels = 8;          // I/O channels 0..7
inline constexpr int kMagSpectrumBins = 1024;   // magnitude array
inline constexpr int kSpectrumRbwValues = 16;   // resolution-bandwidth array
inline constexpr int kDemodQueueSamples = 96000;  // 2 s of 48 kHz audio
inline constexpr int kModQueueSamples = 96000;
inline constexpr int kMeterQueueSamples = 96000;

// Ext_Read_Mod_Data, Ext_Read_Demod_Data and Ext_Read_Meter_Data results.
inline constexpr int kReadFull = 0;     // the count asked for was given
inline constexpr int kReadNoData = 1;   // missing argument: nothing given
inline constexpr int kReadShort = 2;    // fewer given; the count written back
inline constexpr int kReadBadCount = 3; // negative count: nothing given

}  // namespace sheave_data

// Option library path (260-byte buffer; empty: none).
Q4700_EXPORT void Ext_Read_Test_Lib_Path(char* path) noexcept;
Q4700_EXPORT void Ext_Write_Test_Lib_Path(const char* path) noexcept;

// I/O channels: 0 meter status, 1 meter enable, 2 current (float bits),
// 3 second reading (float bits). 0 done, -1 channel outside 0..7 or null.
Q4700_EXPORT int SIO_Get(int channel, int* value) noexcept;
Q4700_EXPORT int SIO_Set(int channel, std::int32_t value) noexcept;

// Sample queues. A full queue drops its oldest samples. Writers answer 0,
// or -1 for a missing argument.
Q4700_EXPORT int Ext_Write_Meter_Data(const double* samples, int count) noexcept;
Q4700_EXPORT int Ext_Write_Demod_Data(const double* samples, int count) noexcept;
Q4700_EXPORT int Ext_Write_Mod_Data(const double* samples, unsigned* count) noexcept;
// Readers fill up to *count samples and write back the number given.
Q4700_EXPORT int Ext_Read_Mod_Data(double* samples, int* count) noexcept;
Q4700_EXPORT int Ext_Read_Demod_Data(double* samples, int* count) noexcept;
Q4700_EXPORT int Ext_Read_Meter_Data(double* samples, int* count) noexcept;
Q4700_EXPORT void Ext_Flush_Demod_Data() noexcept;
Q4700_EXPORT void Ext_Flush_Mod_Data() noexcept;
Q4700_EXPORT void Ext_Flush_Meter_Data() noexcept;

// "VLB IQ Stream" switches and record.
Q4700_EXPORT std::uint8_t VLB_Get_ConfigRx() noexcept;
Q4700_EXPORT std::uint8_t VLB_Get_ConfigTx() noexcept;
Q4700_EXPORT void VLB_Set_ConfigRx(std::uint8_t on) noexcept;
Q4700_EXPORT void VLB_Set_ConfigTx(std::uint8_t on) noexcept;
Q4700_EXPORT sheave::CircBuf* VLB_Get_Stream_Ptr() noexcept;

// Spectrum arrays and the number of valid bins in them.
Q4700_EXPORT void Set_FFT_Bins(int bins) noexcept;
Q4700_EXPORT int Get_FFT_Bins() noexcept;
Q4700_EXPORT double* Get_MagSpectrum_Ptr() noexcept;
Q4700_EXPORT double* Get_SpectrumRBW_Ptr() noexcept;
