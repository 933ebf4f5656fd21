// The thread hook registry: several parts of the program listen to one kind of hook
// without each installing its own. The first subscriber of a kind installs the hook
// for its thread; every event is offered to the subscribers one by one until one
// handles it; the last subscriber to leave removes the hook.
//
// On Linux the hooks are fed by the window layer's message filters: the keyboard hook
// sees the thread's key messages, the message-filter and get-message hooks every
// message its loop dispatches. The CBT, mouse and shell hooks have no counterpart: they
// can be subscribed to, and never fire.
#pragma once

#include <cstdint>

#include "platform/window/messages.h"

// Hook kinds, with their Windows numbers.
constexpr int WH_MSGFILTER = -1;
constexpr int WH_KEYBOARD = 2;
constexpr int WH_GETMESSAGE = 3;
constexpr int WH_CBT = 5;
constexpr int WH_MOUSE = 7;
constexpr int WH_SHELL = 10;

constexpr int HC_ACTION = 0;           // hook code of an ordinary event
constexpr int MSGF_DIALOGBOX = 0;      // message-filter code: a message of the thread's loop
constexpr int HSHELL_APPCOMMAND = 12;  // shell-hook code whose handled answer is 1
constexpr win::WPARAM PM_REMOVE = 1;   // get-message wParam: the message leaves the queue

// A subscriber: returns non-zero when it handled the event. For the message-filter and
// get-message hooks lParam points at the win::Msg.
using KoWindowsHookCallback = int (*)(int code, win::WPARAM wParam, win::LPARAM lParam, uintptr_t user);

// Adds the subscriber (an equal pair is kept once) and installs the kind's hook for
// the calling thread when the kind has none. Unknown kinds are ignored.
void SubscribeWindowsHook(int type, KoWindowsHookCallback callback, uintptr_t user);
// Removes exactly that pair; removes the hook when it was the last subscriber.
void UnsubscribeWindowsHook(int type, KoWindowsHookCallback callback, uintptr_t user);
// Offers one event of a kind to its subscribers, in the order of (callback, user).
// Returns the kind's default result when one handled it (for the shell hook: 1 for
// HSHELL_APPCOMMAND, else 0), otherwise what the next hook answers (0: there is none).
win::LRESULT DispatchWindowsHook(int type, int code, win::WPARAM wParam, win::LPARAM lParam,
                                 win::LRESULT defaultResult);

// Whether a hook of the kind is installed, and how many subscribers it has.
bool IsWindowsHookInstalled(int type);
int WindowsHookSubscriberCount(int type);
