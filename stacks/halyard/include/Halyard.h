/* libHalyard.so, the TETRA trunked-mode cell emulator: the entries a front
 * end calls. Load the library in the front end's process; the signal
 * service loads it too and streams through it. The entries that return an
 * int32_t return 0 for success and -1 for failure (among others when the
 * library did not start in this process); Ext_Write_TetraDllRequest returns
 * 0 or 1, as said at its declaration. The guide doc/Halyard/README.md has
 * the arrays' words and a worked front end. */
#ifndef HALYARD_H
#define HALYARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Saves this copy's token file under `name` (empty or null: the library's
 * private folder), ending in _First when this process streams, else
 * _Second, and asks the other copy to save the same name under the other
 * ending. 0 when this copy's file was written. */
int32_t Halyard_WriteToken(const char* name);

/* Saving the token files at unload, on (non-zero) or off, for both copies.
 * Returns 0. */
int32_t Halyard_WriteToken_AtExit(int32_t on);

/* The SAP text log "HalyardSapDataOut.txt" in the private folder, on
 * (non-zero) or off, restarted from its beginning every `seconds` (0: one
 * hour; held to 30 s .. 24 h). Returns 0. */
int32_t Halyard_WriteDllSapLog(int32_t on, uint32_t seconds);

/* Loads the settings file `pstrFileName` (null: the defaults) into the
 * running cell: when it differs from the configuration both copies share, it
 * replaces it and both copies take it over between two slots. The load's
 * first error (or the empty text) goes to pstrErrorText, cut to
 * ulErrorTextSize - 1 characters, also when the load succeeded. 0 when a
 * configuration was taken, -1 otherwise ("DLL is not initialized" when the
 * library did not start in this process). At start the library loads the
 * first "Vov_CFG.csv" at the root of a removable drive. */
int32_t Ext_Load_Advanced_Cfg(const char* pstrFileName, char* pstrErrorText, uint32_t ulErrorTextSize);

/* Writes the template of the defaults to `file`. 0, or -1 when it cannot be
 * written. */
int32_t Ext_Save_Advanced_Cfg(const char* file);

/* The front end's service-access-point message: 809 little-endian words,
 * word 0 its type (0: none). */
typedef struct StructTetraDllSap {
  uint32_t ulType;
  uint32_t aulWords[808];
} StructTetraDllSap;

/* Queues a raw request for the running cell after checking it field by
 * field: type 0 (which the cell never sees) or 1, the broadcast data
 * request. 0 when queued; 1 when the library did not start here, the check
 * refused it (a broadcast request with air-interface encryption is always
 * refused: there is no key-stream generator) or eight requests are waiting. */
uint8_t Ext_Write_TetraDllRequest(const StructTetraDllSap* request);

/* The oldest indication of layer 3, handed out once; ulType 0 when none. */
void Ext_Read_TetraDllIndication(StructTetraDllSap* indication);

/* The array exports: each checks its array (the first word out of range
 * refuses it whole, with its line in the SAP log; nothing is corrected) and
 * queues it unchanged for layer 3 of the running cell. 0 when queued, -1
 * when refused, the library did not start here or eight requests are
 * waiting (each may wait up to 500 ms for the request ring). Whether layer 3
 * could carry a request out is told by the status record. Words: the cell
 * configuration 67 (ulVersion 1, ulMode 0, 1, 2, 3, 16, 17 or 100, colour
 * code, MCC, MNC, location area, downlink frequency 30 MHz .. 1 GHz, ...);
 * command registration and paging 2 (ulVersion 1, ulHandle not 0); SDS 137;
 * DGNA 22; voice call 8; call transmission 3; DTMF 3 (the digit's
 * character: # * 0..9 A..D). */
int32_t Ext_Write_Config_To_TetraDll(const uint32_t* config);
int32_t Ext_Write_CommandRegistration_To_TetraDll(const uint32_t* request);
int32_t Ext_Write_PagingRequest_To_TetraDll(const uint32_t* request);
int32_t Ext_Write_SdsSendRequest_To_TetraDll(const uint32_t* request);
int32_t Ext_Write_DgnaRequest_To_TetraDll(const uint32_t* request);
int32_t Ext_Write_VoiceCallRequest_To_TetraDll(const uint32_t* request);
int32_t Ext_Write_VoiceCallTxRequest_To_TetraDll(const uint32_t* request);
int32_t Ext_Write_DtmfRequest_To_TetraDll(const uint32_t* request);

/* The status record of the cell and the mobile under test: 199 words
 * (ulVersion 1, work state, the mobile with its groups, the last request's
 * result at words 12..14, the call at 24..56, a DTMF digit at 57..58, a
 * received SDS at 59..193, the T1 test result at 194..198). A request
 * result, a DTMF digit and a received SDS are handed out by one call only;
 * the words of a group not present read 0. */
void Ext_Read_StatusMsg_from_TetraDll(uint32_t* status);

/* The measurement of the mobile's transmitter on its uplink bursts, made by
 * the copy that runs the cell and read from either process (each read waits
 * at most 200 ms for the results; a wait that fails reads nothing).
 * Opt_QueryPower: count must be 262, the squared magnitude of 16 symbols
 * before the burst, its 231 symbols and 15 after; 0, or -1. */
int32_t Opt_QueryPower(float* profile, int32_t count);
/* At most *count (the caller's room) of the 231 burst symbols, I and Q over
 * the fitted circle's radius; *count is given back as the number copied. 0,
 * or -1 (a null argument, or the library did not start here). */
int32_t Opt_QueryConstellation(double* i, double* q, uint32_t* count);
/* Burst power (dB of the received units) and frequency error (Hz); the
 * third and fourth outputs are not-a-number. Null outputs are skipped. */
void Opt_RFMeasurements(double* power, double* frequency, double* third, double* fourth);
/* Not-a-number, RMS and peak vector error (percent; RMS 100 after a failed
 * measurement), power outside the burst (dB), I/Q origin offset (percent),
 * burst timing (symbols). */
void Opt_TestMeasurements(double* first, double* evm_rms, double* evm_peak, double* off_power,
                          double* origin_offset, double* timing);
/* At most 600 values; no measurement writes them (zeros). 0, or -1. */
int32_t Opt_QueryModulationSpectrum(double* values, uint32_t count);
/* Entries of the option interface that only leave trace records here;
 * Opt_ConfigMon returns -1. */
void Opt_ConfigGen(uint32_t first, uint32_t second);
void Opt_TxReset(void);
int32_t Opt_ConfigMon(uint32_t first, uint32_t second, uint32_t third);
void Opt_RxReset(void);

/* The key table of the copy in this process: keys of 20 bytes (kind,
 * padding, 16-bit number, 16-bit version, 10 value bytes, 32-bit mark) and
 * mobiles of 36 bytes (32-bit address, two 16-bit identities, 16 bytes of
 * key material, flags). Add stores a new key or mobile or overwrites the one
 * of the same identity (at most 20 keys, 50 mobiles); Delete removes the one
 * that matches. 0, or -1 (a null record, a full table, or the library did
 * not start here). */
int32_t Ext_Aie_AddKey(const void* key);
int32_t Ext_Aie_DeleteKey(const void* key);
int32_t Ext_Aie_DeleteAllKeys(void);
int32_t Ext_Aie_AddMobile(const void* mobile);
int32_t Ext_Aie_DeleteMobile(const void* mobile);
int32_t Ext_Aie_DeleteAllMobiles(void);

/* The streaming entries, for the signal service only (IqPair: 16-bit I then
 * Q, streaming/iq_stream.h): int32_t Ext_Write_RxIQ_Data(const IqPair*
 * samples, uint32_t count) takes received pairs at 208,000 a second;
 * int32_t Ext_Read_TxIQ_Data(IqPair* samples, uint32_t* count) fills
 * exactly *count downlink pairs at 48,000 a second. Both return 0; the first
 * call of either makes this process's copy the one that runs the cell. */

/* The signal-processing objects (the stack framework's resamplers and
 * correlator, C++ interfaces in stacks/framework/resampler.h and
 * correlator.h): NewResampler, NewFloatResampler, DeleteResampler,
 * NewCorrelator, DeleteCorrelator. An object is deleted by the library that
 * made it. */

#ifdef __cplusplus
}
#endif

#endif
