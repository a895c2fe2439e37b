// The MSVC-ABI hosts' configuration and images.
#include "demo_files.h"

#include "msvc_runtime.h"

namespace msvc {
namespace {

const char kConfiguration[] =
    "<?xml version=\"1.0\"?>\r\n<Config>\r\n<ProductList>\r\n"
    "<Product name=\"Other\"><SchemeName>Demo</SchemeName></Product>\r\n"
    "<Product name=\"Demo\"><SchemeName>Demo</SchemeName><FlashTypeID>7</FlashTypeID><Mode>3</Mode>"
    "<ProductComment>MSVC host</ProductComment>"
    "<Partitions><Partition id=\"boot\" size=\"0x100000\"/></Partitions></Product>\r\n"
    "</ProductList>\r\n<SchemeList>\r\n<Scheme name=\"Demo\">\r\n"
    "<File><ID>FDL</ID><Type>FDL</Type><Flag>1</Flag><CheckFlag>1</CheckFlag><Description>First loader</Description>"
    "<Block id=\"fdl\"><Base>0x5000</Base><Size>0x1000</Size></Block></File>\r\n"
    "<File><ID>Kernel</ID><Type>CODE</Type><Flag>1</Flag>"
    "<Block id=\"kernel\"><Base>0x100000</Base><Size>0x1</Size></Block></File>\r\n"
    "<File><ID>Cache</ID><Type>EraseFlash</Type><Flag>0</Flag>"
    "<Block id=\"cache\"><Base>0x300000</Base><Size>0x1000</Size></Block></File>\r\n"
    "</Scheme>\r\n</SchemeList>\r\n</Config>\r\n";

void Join(wchar_t* out, const wchar_t* folder, const wchar_t* name) {
  out[0] = 0;
  WideAppend(out, 600, folder);
  WideAppend(out, 600, name);
}

}  // namespace

bool WriteDemoFiles(DemoFiles& files) {
  ProgramFolder(files.folder, 512);
  wchar_t configFolder[600];
  Join(configFolder, files.folder, L"config");
  CreateDirectoryW(configFolder, nullptr);  // may be there from an earlier run
  Join(files.configPath, files.folder, L"config\\SableConfig.xml");
  Join(files.fdlPath, files.folder, L"fdl.bin");
  Join(files.kernelPath, files.folder, L"kernel.bin");
  for (uint32_t i = 0; i < kFdlBytes; ++i) files.fdl[i] = static_cast<char>(i * 7 + 1);
  for (uint32_t i = 0; i < kKernelBytes; ++i) files.kernel[i] = static_cast<char>(i * 13 + 5);
  files.inputs[0] = files.fdlPath;
  files.inputs[1] = files.kernelPath;
  files.inputs[2] = L"erase-cache";
  return WriteWholeFile(files.configPath, kConfiguration, sizeof kConfiguration - 1) &&
         WriteWholeFile(files.fdlPath, files.fdl, kFdlBytes) && WriteWholeFile(files.kernelPath, files.kernel, kKernelBytes);
}

uint32_t ByteSum(const char* bytes, uint32_t count) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum += static_cast<unsigned char>(bytes[i]);
  return sum;
}

}  // namespace msvc
