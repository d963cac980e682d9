// The shell handlers' identities, fixed once like the decoder's: changing one
// orphans every installed registration.
#pragma once

#include <windows.h>

namespace oxlun::wic {

// {97D990CF-097E-44A9-B883-7D14EF5A0282}
inline constexpr CLSID kPropertyHandlerClsid = {
    0x97d990cf, 0x097e, 0x44a9, {0xb8, 0x83, 0x7d, 0x14, 0xef, 0x5a, 0x02, 0x82}};
// {4BD57AAD-E622-4190-A9DF-E3701D385866}
inline constexpr CLSID kPreviewHandlerClsid = {
    0x4bd57aad, 0xe622, 0x4190, {0xa9, 0xdf, 0xe3, 0x70, 0x1d, 0x38, 0x58, 0x66}};

inline constexpr const wchar_t* kPropertyHandlerClsidText =
    L"{97D990CF-097E-44A9-B883-7D14EF5A0282}";
inline constexpr const wchar_t* kPreviewHandlerClsidText =
    L"{4BD57AAD-E622-4190-A9DF-E3701D385866}";

HRESULT CreatePropertyHandler(REFIID riid, void** out);
HRESULT CreatePreviewHandler(REFIID riid, void** out);

}  // namespace oxlun::wic
