// The host's plug-in interface for file format modules, as this module uses it: selectors, the
// parameter blocks, the callback suites and the result codes. The host model (host/) fills these
// records; the module only reads and writes the fields named here.
#ifndef LUMARINE_MODULE_PROTOCOL_HOSTINTERFACE_H
#define LUMARINE_MODULE_PROTOCOL_HOSTINTERFACE_H

#include <stdint.h>

// Calling convention of every call that crosses between host and module. The host calls with the
// C convention on both platforms.
#if defined(_WIN32)
#define HOSTCALL __cdecl
#else
#define HOSTCALL
#endif

// Signed and 16 bits wide, like the word behind PluginMain's `result`; the lowest code below,
// -30501, still fits above the limit of -32768.
typedef int16_t ResultCode;
// One byte with any compiler, which C++ does not promise for bool, so the callback signatures stay
// the same on both sides.
typedef uint8_t Boolean8;
// Both kinds share this one type, so the value itself does not tell which kind it is; the code
// that holds one has to know.
typedef void* Handle;           // a handle of the host's handle suite, or a fallback handle
typedef intptr_t BufferID;      // 0 means no buffer
typedef intptr_t FileRef;       // the host's open file: a file descriptor or a Windows HFILE
typedef void* ModuleInstance;   // what the system hands over when it loads the module

// Result codes.
enum : ResultCode {
    // The write loop goes on only while the result word equals this value, so any other code,
    // positive or negative, stops it.
    noErr = 0,
    readErr = -19,
    writErr = -20,
    eofErr = -39,
    memFullErr = -108,
    userCanceledErr = -128,
    kReadFailed = -5001,
    formatBadParameters = -30500,
    formatCannotRead = -30501
};

// Selectors.
enum : int16_t {
    // Apart from 0 and 17, the selectors run in groups of four: prepare, start, continue, finish.
    // The place within a group is (selector - 1) % 4, so 14 gives 1, a start call, and 16 gives 3,
    // a finish call.
    formatSelectorAbout = 0,
    formatSelectorReadPrepare = 1,
    formatSelectorReadStart = 2,
    formatSelectorReadContinue = 3,
    formatSelectorReadFinish = 4,
    formatSelectorOptionsPrepare = 5,
    formatSelectorOptionsStart = 6,
    formatSelectorOptionsContinue = 7,
    formatSelectorOptionsFinish = 8,
    formatSelectorEstimatePrepare = 9,
    formatSelectorEstimateStart = 10,
    formatSelectorEstimateContinue = 11,
    formatSelectorEstimateFinish = 12,
    formatSelectorWritePrepare = 13,
    formatSelectorWriteStart = 14,
    formatSelectorWriteContinue = 15,
    formatSelectorWriteFinish = 16,
    formatSelectorFilterFile = 17
};

// Image modes.
enum : int16_t {
    // The values are also positions in the property list's "mxch" channel counts, {0, 2, 0, 4, 0,
    // 0, 0, 0, 0, 0, 2, 4}: mode 3 finds 4 channels and mode 10 finds 2. Renumbering a mode here
    // would part it from its entry there.
    plugInModeBitmap = 0,
    plugInModeGrayScale = 1,
    plugInModeIndexedColor = 2,
    plugInModeRGBColor = 3,
    plugInModeGray16 = 10,
    plugInModeRGB48 = 11
};

enum : int16_t { plugInDialogOptional = 0, plugInDialogRequired = 1, plugInDialogNone = 2 };

// Four-character codes as 32-bit values, the first character in the most significant byte.
typedef uint32_t DescriptorKeyID;
// The inner cast to uint8_t keeps a character above 0x7F from spreading its sign over the higher
// bytes, and the cast to uint32_t comes before the shift so that the first character cannot
// overflow an int. '8', 'B', 'I', 'M' gives 0x3842494D, which lies in little-endian memory as
// "MIB8".
#define LUMARINE_FOURCC(a, b, c, d) \
    ((uint32_t)(uint8_t)(a) << 24 | (uint32_t)(uint8_t)(b) << 16 | (uint32_t)(uint8_t)(c) << 8 | (uint32_t)(uint8_t)(d))

// Rows come first, against the usual width and height: {600, 800} is an image 800 columns wide and
// 600 rows high.
struct HostPoint {
    int16_t v;  // rows
    int16_t h;  // columns
};

// Bottom and right lie one past the last row and column. The write pass asks for row 5 with top 5
// and bottom 6, and for the full width with left 0 and right equal to imageSize.h.
struct HostRect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

// Buffer suite: version 2, five procedures.
typedef ResultCode(HOSTCALL* AllocateBufferProc)(int32_t size, BufferID* bufferID);
// Gives the address of the buffer's bytes, which the ID alone does not show. The address can be
// null: the write pass then reports memFullErr and hands no row to libpng.
typedef void*(HOSTCALL* LockBufferProc)(BufferID bufferID, Boolean8 moveHigh);
typedef void(HOSTCALL* UnlockBufferProc)(BufferID bufferID);
typedef void(HOSTCALL* FreeBufferProc)(BufferID bufferID);
typedef int32_t(HOSTCALL* BufferSpaceProc)(void);

// The count is the number of procedure pointers in BufferProcs, without the two leading integers;
// the two must change together.
enum : int16_t { kCurrentBufferProcsVersion = 2, kCurrentBufferProcsCount = 5 };

// Host and module share this layout in memory, so the order and width of the members are fixed.
// With 8-byte pointers the two integers take 4 bytes, 4 bytes of padding follow, and allocateProc
// stands at offset 8.
struct BufferProcs {
    int16_t bufferProcsVersion;
    int16_t numBufferProcs;
    AllocateBufferProc allocateProc;
    LockBufferProc lockProc;
    UnlockBufferProc unlockProc;
    FreeBufferProc freeProc;
    BufferSpaceProc spaceProc;
};

// Handle suite: version 1, eight procedures.
typedef Handle(HOSTCALL* NewPIHandleProc)(int32_t size);
typedef void(HOSTCALL* DisposePIHandleProc)(Handle h);
typedef int32_t(HOSTCALL* GetPIHandleSizeProc)(Handle h);
// Resizing reports failure through a code, whereas newProc has only the handle it returns to show
// one.
typedef ResultCode(HOSTCALL* SetPIHandleSizeProc)(Handle h, int32_t newSize);
typedef void*(HOSTCALL* LockPIHandleProc)(Handle h, Boolean8 moveHigh);
typedef void(HOSTCALL* UnlockPIHandleProc)(Handle h);
typedef void(HOSTCALL* RecoverSpaceProc)(int32_t size);
typedef void(HOSTCALL* DisposeRegularHandleProc)(Handle h);

// Eight again counts the pointers of the record below, from newProc to disposeRegularHandleProc.
enum : int16_t { kCurrentHandleProcsVersion = 1, kCurrentHandleProcsCount = 8 };

struct HandleProcs {
    int16_t handleProcsVersion;
    int16_t numHandleProcs;
    NewPIHandleProc newProc;
    DisposePIHandleProc disposeProc;
    GetPIHandleSizeProc getSizeProc;
    SetPIHandleSizeProc setSizeProc;
    LockPIHandleProc lockProc;
    UnlockPIHandleProc unlockProc;
    RecoverSpaceProc recoverSpaceProc;
    DisposeRegularHandleProc disposeRegularHandleProc;
};

// Scripting descriptor suites. The module calls only three write procedures; the others are
// modelled so that a host can offer complete suites, as the suite test requires.
typedef void* PIReadDescriptor;
// Tokens and descriptor handles are all void* underneath, so the compiler accepts one in place of
// another; only the order of calls keeps them apart.
typedef void* PIWriteDescriptor;
typedef Handle PIDescriptorHandle;

typedef PIReadDescriptor(HOSTCALL* OpenReadDescriptorProc)(PIDescriptorHandle descriptor, DescriptorKeyID* keys);
typedef ResultCode(HOSTCALL* CloseReadDescriptorProc)(PIReadDescriptor token);
// Answers a truth value, not a ResultCode, so its result must not be compared with noErr as those
// of the value getters are.
typedef Boolean8(HOSTCALL* GetKeyProc)(PIReadDescriptor token, DescriptorKeyID* key, uint32_t* type, int32_t* flags);
typedef ResultCode(HOSTCALL* GetIntegerProc)(PIReadDescriptor token, int32_t* value);
typedef ResultCode(HOSTCALL* GetFloatProc)(PIReadDescriptor token, double* value);
typedef ResultCode(HOSTCALL* GetUnitFloatProc)(PIReadDescriptor token, uint32_t* unit, double* value);
typedef ResultCode(HOSTCALL* GetBooleanProc)(PIReadDescriptor token, Boolean8* value);
typedef ResultCode(HOSTCALL* GetTextProc)(PIReadDescriptor token, Handle* value);
typedef ResultCode(HOSTCALL* GetAliasProc)(PIReadDescriptor token, Handle* value);
typedef ResultCode(HOSTCALL* GetEnumeratedProc)(PIReadDescriptor token, uint32_t* value);
typedef ResultCode(HOSTCALL* GetClassProc)(PIReadDescriptor token, uint32_t* value);
typedef ResultCode(HOSTCALL* GetSimpleReferenceProc)(PIReadDescriptor token, void* value);
typedef ResultCode(HOSTCALL* GetObjectProc)(PIReadDescriptor token, uint32_t* type, PIDescriptorHandle* value);
typedef ResultCode(HOSTCALL* GetCountProc)(PIReadDescriptor token, uint32_t* value);
// No length is passed, so the caller's buffer must have room for the longest text that the host
// can write.
typedef ResultCode(HOSTCALL* GetStringProc)(PIReadDescriptor token, unsigned char* value);
typedef ResultCode(HOSTCALL* GetPinnedIntegerProc)(PIReadDescriptor token, int32_t min, int32_t max, int32_t* value);
typedef ResultCode(HOSTCALL* GetPinnedFloatProc)(PIReadDescriptor token, const double* min, const double* max,
                                                 double* value);
typedef ResultCode(HOSTCALL* GetPinnedUnitFloatProc)(PIReadDescriptor token, const double* min, const double* max,
                                                     uint32_t* unit, double* value);

// Writing goes in a fixed order: this call gives the token, the put calls add keyed values to it,
// and closing it yields the descriptor handle through the second argument.
typedef PIWriteDescriptor(HOSTCALL* OpenWriteDescriptorProc)(void);
typedef ResultCode(HOSTCALL* CloseWriteDescriptorProc)(PIWriteDescriptor token, PIDescriptorHandle* descriptor);
typedef ResultCode(HOSTCALL* PutIntegerProc)(PIWriteDescriptor token, DescriptorKeyID key, int32_t value);
// The number goes by address, unlike PutIntegerProc's value, so a constant needs a variable that
// lives through the call.
typedef ResultCode(HOSTCALL* PutFloatProc)(PIWriteDescriptor token, DescriptorKeyID key, const double* value);
typedef ResultCode(HOSTCALL* PutUnitFloatProc)(PIWriteDescriptor token, DescriptorKeyID key, uint32_t unit,
                                               const double* value);
typedef ResultCode(HOSTCALL* PutBooleanProc)(PIWriteDescriptor token, DescriptorKeyID key, Boolean8 value);
typedef ResultCode(HOSTCALL* PutTextProc)(PIWriteDescriptor token, DescriptorKeyID key, Handle value);
typedef ResultCode(HOSTCALL* PutAliasProc)(PIWriteDescriptor token, DescriptorKeyID key, Handle value);
typedef ResultCode(HOSTCALL* PutEnumeratedProc)(PIWriteDescriptor token, DescriptorKeyID key, uint32_t type,
                                                uint32_t value);
typedef ResultCode(HOSTCALL* PutClassProc)(PIWriteDescriptor token, DescriptorKeyID key, uint32_t value);
typedef ResultCode(HOSTCALL* PutSimpleReferenceProc)(PIWriteDescriptor token, DescriptorKeyID key, const void* value);
typedef ResultCode(HOSTCALL* PutObjectProc)(PIWriteDescriptor token, DescriptorKeyID key, uint32_t type,
                                            PIDescriptorHandle value);
typedef ResultCode(HOSTCALL* PutCountProc)(PIWriteDescriptor token, DescriptorKeyID key, uint32_t count);
typedef ResultCode(HOSTCALL* PutStringProc)(PIWriteDescriptor token, DescriptorKeyID key, const unsigned char* value);
typedef ResultCode(HOSTCALL* PutScopedClassProc)(PIWriteDescriptor token, DescriptorKeyID key, uint32_t value);
typedef ResultCode(HOSTCALL* PutScopedObjectProc)(PIWriteDescriptor token, DescriptorKeyID key, uint32_t type,
                                                  PIDescriptorHandle value);

// The three versions are 0, so a record of zero bytes would pass a test of its version alone; the
// counts, 18 and 16, tell a filled suite from an empty one.
enum : int16_t {
    kCurrentDescriptorParametersVersion = 0,
    kCurrentReadDescriptorProcsVersion = 0,
    kCurrentReadDescriptorProcsCount = 18,
    kCurrentWriteDescriptorProcsVersion = 0,
    kCurrentWriteDescriptorProcsCount = 16
};

// The count covers all 18 pointers, the open and close procedures included.
struct ReadDescriptorProcs {
    int16_t readDescriptorProcsVersion;
    int16_t numReadDescriptorProcs;
    OpenReadDescriptorProc openReadDescriptorProc;
    CloseReadDescriptorProc closeReadDescriptorProc;
    GetKeyProc getKeyProc;
    GetIntegerProc getIntegerProc;
    GetFloatProc getFloatProc;
    GetUnitFloatProc getUnitFloatProc;
    GetBooleanProc getBooleanProc;
    GetTextProc getTextProc;
    GetAliasProc getAliasProc;
    GetEnumeratedProc getEnumeratedProc;
    GetClassProc getClassProc;
    GetSimpleReferenceProc getSimpleReferenceProc;
    GetObjectProc getObjectProc;
    GetCountProc getCountProc;
    GetStringProc getStringProc;
    GetPinnedIntegerProc getPinnedIntegerProc;
    GetPinnedFloatProc getPinnedFloatProc;
    GetPinnedUnitFloatProc getPinnedUnitFloatProc;
};

struct WriteDescriptorProcs {
    int16_t writeDescriptorProcsVersion;
    int16_t numWriteDescriptorProcs;
    OpenWriteDescriptorProc openWriteDescriptorProc;
    CloseWriteDescriptorProc closeWriteDescriptorProc;
    PutIntegerProc putIntegerProc;
    PutFloatProc putFloatProc;
    PutUnitFloatProc putUnitFloatProc;
    PutBooleanProc putBooleanProc;
    PutTextProc putTextProc;
    PutAliasProc putAliasProc;
    PutEnumeratedProc putEnumeratedProc;
    PutClassProc putClassProc;
    PutSimpleReferenceProc putSimpleReferenceProc;
    PutObjectProc putObjectProc;
    PutCountProc putCountProc;
    PutStringProc putStringProc;
    PutScopedClassProc putScopedClassProc;
    PutScopedObjectProc putScopedObjectProc;
};

// The write suite stands before the read suite. The three integers fill 6 bytes, so with 8-byte
// pointers `descriptor` starts at offset 8 after 2 bytes of padding.
struct PIDescriptorParameters {
    int16_t descriptorParametersVersion;
    int16_t playInfo;
    int16_t recordInfo;
    PIDescriptorHandle descriptor;
    WriteDescriptorProcs* writeDescriptorProcs;
    ReadDescriptorProcs* readDescriptorProcs;
};

// The write pass reports after each row, counting from 1: an image of three rows gives (1, 3), (2,
// 3), (3, 3). The host may leave this procedure null, and the pass tests for that.
typedef void(HOSTCALL* ProgressProc)(int32_t done, int32_t total);
// Takes no arguments: the host learns what is wanted from the FormatRecord, so the rectangle,
// planes, strides and data address must be set before the call.
typedef ResultCode(HOSTCALL* AdvanceStateProc)(void);

// Shared by both sides for the length of a save: the host supplies the image's size and the
// callbacks, the module describes the block it wants, and advanceState fills that block.
struct FormatRecord {
    ProgressProc progressProc;
    int32_t maxData;
    int32_t minDataBytes;
    int32_t maxDataBytes;
    FileRef dataFork;
    int16_t imageMode;
    HostPoint imageSize;
    int16_t depth;
    int16_t planes;
    // Set once for a save and reused for each row, so a row must be handed on before the next
    // advanceState overwrites it.
    void* data;
    HostRect theRect;
    int16_t loPlane;
    int16_t hiPlane;
    // Bytes from one column to the next, while planeBytes leads from one plane to the next. With 3
    // and 1, plane 1 of column 10 lies 10 * 3 + 1 = 31 bytes into the row.
    int16_t colBytes;
    // Needs 32 bits: 32767 columns of four 16-bit channels take 262136 bytes, far beyond an
    // int16_t.
    int32_t rowBytes;
    int32_t planeBytes;
    int32_t imageRsrcSize;
    int32_t maxValue;
    AdvanceStateProc advanceState;
    BufferProcs* bufferProcs;
    HandleProcs* handleProcs;
    PIDescriptorParameters* descriptorParameters;
};

// The window handle is held as a plain integer of pointer width, so this header needs no Windows
// header.
struct PlatformData {
    intptr_t hwnd;  // the host's main window, owner of the About box
};

// PluginMain receives its parameter block as void*, so the selector has to be looked at before the
// pointer is cast to this type or to FormatRecord.
struct AboutRecord {
    void* platformData;  // a PlatformData
};

#endif
