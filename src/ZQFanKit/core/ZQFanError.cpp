/*
 * Builds fan control errors that carry a kind, an optional key and two readings of one message: a
 * snapshot taken at construction for `what`, and a fresh catalog lookup on each `errorDescription`
 * call.
 */
#include "ZQFanError.h"

#include "ZQFanLocalization.h"

ZQFanError::ZQFanError(Kind kind) : ZQFanError(kind, std::string()) {}

ZQFanError::ZQFanError(Kind kind, std::string key) : kind_(kind), key_(std::move(key)) {
  // Runs after `kind_` and `key_` are set, since the lookup reads both.
  snapshot_ = errorDescription();
}

ZQFanError ZQFanError::makeFirmware(std::string key) { return ZQFanError(firmware, std::move(key)); }

std::string_view ZQFanError::sourceText(Kind kind) {
  switch (kind) {
    case firmware: return "系统未接受风扇指令（%@），请使用系统模式。";
    case unavailable: return "风扇数据暂时不可用，已停止接管。";
    case invalidRequest: return "转速或风扇设置无效。";
    case missingSensor: return "所选温度传感器不可用，已交还系统调速。";
    case overheated: return "温度较高，已交还系统散热策略。";
    case permission: return "需要启用风扇控制服务后才能调节转速。";
    case conflict: return "其他程序正在控制风扇，请先将其切回系统模式。";
    case signing: return "此版本缺少有效的开发者签名，无法启动风扇控制服务。请使用已签名的 Ventora。";
    case controlConnection: return "风扇控制服务未能连接，请在设置中重新启用控制服务。";
    case takeoverRecord: return "无法保存风扇接管记录，风扇仍由系统控制。";
  }
  return {};
}

std::string ZQFanError::errorDescription() const {
  if (kind_ == firmware) return ZQFanLocalization::format(sourceText(firmware), {key_});
  return ZQFanLocalization::string(sourceText(kind_));
}

std::string ZQErrorMessage(const std::exception& error) {
  // The two base classes are unrelated, so this cross-cast relies on the object's runtime type;
  // catch by reference, or a sliced copy loses it.
  if (const auto* localized = dynamic_cast<const ZQLocalizedError*>(&error)) return localized->errorDescription();
  return error.what();
}
