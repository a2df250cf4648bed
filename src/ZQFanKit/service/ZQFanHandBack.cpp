/*
 * Maps each hand-back state to its catalog source text, with none for the two states in which the
 * service's own error stands.
 */
#include "ZQFanHandBack.h"

std::optional<std::string_view> ZQFanHandBackText(ZQFanHandBack state) {
  switch (state) {
    case ZQFanHandBack::confirmed:
    case ZQFanHandBack::awaited:
      return std::nullopt;
    case ZQFanHandBack::noHelper:
      return "控制服务未能重新启动，风扇可能仍未交还系统调速。";
    case ZQFanHandBack::helperSilent:
      return "控制服务没有响应，风扇可能仍未交还系统调速。";
    case ZQFanHandBack::bundleMissing:
      return "找不到 Ventora 应用程序（可能已被移动或删除），控制服务无法启动，风扇可能仍未交还系统调速。";
    case ZQFanHandBack::bundleUnsafe:
      return "Ventora 应用程序所在位置不安全，控制服务无法启动，风扇可能仍未交还系统调速。";
    case ZQFanHandBack::sealBroken:
      return "Ventora 应用程序中的文件已被更改，签名失效，控制服务无法启动，风扇可能仍未交还系统调速。";
    case ZQFanHandBack::stillForced:
      return "控制服务正在运行，但风扇仍未交还系统调速。";
    case ZQFanHandBack::forcedElsewhere:
      return "有风扇正被强制调速，但 Ventora 没有执行任何模式：可能是其他程序，或未能交还它的控制服务在控制它。";
  }
  // Reached only by a value outside the enumerators. Without a default case, compilers can warn
  // when a new state has no text.
  return std::nullopt;
}
