#include "run/conversion_work.h"

#include "labels/labels.h"
#include "returns/convert_return.h"

namespace rollfwd {

int ConversionWork::convertReturn(RunState& run, const char* oldPath, const char* newPath) {
  ConversionContext context{fs_,           console_,  run.lineIndex, run.buffer,
                            run.directory, run.lists, run.sums,      run.settings.conversionLevel,
                            run.settings.batch};
  return rollfwd::convertReturn(context, oldPath, newPath);
}

void ConversionWork::collectLabelData(RunState& run, const char* returnPath) {
  rollfwd::collectLabelData(fs_, console_, run.buffer, run.labelRow, returnPath);
}

bool ConversionWork::emitLabelRow(RunState& run) {
  return rollfwd::emitLabelRow(fs_, console_, run.settings.layout, run.labelRow, run.labelOutput,
                               run.settings.labelsOutputName) == LabelResult::kOk;
}

bool ConversionWork::finishLabels(RunState& run) {
  return rollfwd::finishLabelRun(fs_, console_, run.settings.layout, run.labelRow, run.labelOutput,
                                 run.settings.labelsOutputName) == LabelResult::kOk;
}

}  // namespace rollfwd
