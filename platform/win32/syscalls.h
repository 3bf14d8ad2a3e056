// The Windows calls of the file layer, reached through one table so that
// tests can replace an entry to inject a failure (see tests/win32_test.cpp).
// Programs never change it.
#pragma once

#include <windows.h>

namespace dpg::win32 {

struct TSysCalls {
  HANDLE(WINAPI* CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  BOOL(WINAPI* ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
  BOOL(WINAPI* WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
  BOOL(WINAPI* CloseHandle)(HANDLE);
  BOOL(WINAPI* MoveFileExW)(LPCWSTR, LPCWSTR, DWORD);
  BOOL(WINAPI* DeleteFileW)(LPCWSTR);
};

// The table in use; the real calls unless a test replaced some.
TSysCalls& Sys();
const TSysCalls& RealSysCalls();

}  // namespace dpg::win32
