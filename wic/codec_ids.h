// The codec's own identities, fixed once: changing one orphans every
// installed registration.
#pragma once

#include <windows.h>

namespace oxlun::wic {

// {54CEFB27-8DE7-4DC9-8BE1-63585E452DCB}
inline constexpr CLSID kDecoderClsid = {0x54cefb27, 0x8de7, 0x4dc9,
                                        {0x8b, 0xe1, 0x63, 0x58, 0x5e, 0x45, 0x2d, 0xcb}};
// {CFC44B36-FDCC-470C-9399-A207E7F2D0CF}
inline constexpr GUID kContainerFormat = {0xcfc44b36, 0xfdcc, 0x470c,
                                          {0x93, 0x99, 0xa2, 0x07, 0xe7, 0xf2, 0xd0, 0xcf}};
// {7A82A28D-A675-4C81-8E02-D6D93301E77D}
inline constexpr GUID kVendor = {0x7a82a28d, 0xa675, 0x4c81,
                                 {0x8e, 0x02, 0xd6, 0xd9, 0x33, 0x01, 0xe7, 0x7d}};

// The same three identities as text, to be changed only together with the values above. In the
// last two groups the text follows the byte array: 0x8b, 0xe1 gives 8BE1, and the six bytes from
// 0x63 to 0xcb give 63585E452DCB.
inline constexpr const wchar_t* kDecoderClsidText = L"{54CEFB27-8DE7-4DC9-8BE1-63585E452DCB}";
inline constexpr const wchar_t* kContainerFormatText = L"{CFC44B36-FDCC-470C-9399-A207E7F2D0CF}";
inline constexpr const wchar_t* kVendorText = L"{7A82A28D-A675-4C81-8E02-D6D93301E77D}";

}  // namespace oxlun::wic
