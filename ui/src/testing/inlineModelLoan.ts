// Test support: lends the inline model seam the two model calls under test,
// with a project index that finds nothing and a model that is set up.

import { provideInlineModel, type InlineModel } from "../editor/inline/inlineModel";

export function lendInlineModel(ask: InlineModel["ask"], askChat: InlineModel["askChat"]): void {
  provideInlineModel({
    ask,
    askChat,
    related: async () => [],
    isCredentialPath: () => false,
    hasModel: async () => true,
    modelChoices: () => [],
    chosenModel: () => "",
    chooseModel: () => {},
  });
}
