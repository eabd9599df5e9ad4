// Globals the test pages set for the tests to drive (the harnesses' handles
// and the values a test leaves on the page to read back). Their shapes are
// the harnesses' own; the tests reach them only inside the page.

interface Window {
  agent: any;
  chat: any;
  composer: any;
  planReview: any;
  stores: any;
  sending: any;
  e2eTools: any;
  e2eStore: any;
  e2eHeard: any;
  e2eWrite: any;
  __seen: any;
  __owned: any;
  __longestTask: any;
  __profilePhotos: any;
  __externalReadAnswers: any;
  launchScreenNotes: { ready: boolean; pointer: string }[];
  __TOVRANE__: any;
  __TOVRANE_IPC__: any;
  __TOVRANE_EVENTS__: any;
}
