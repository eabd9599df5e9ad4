// The edit workers' benchmark page: the shipped client and its bundled
// workers on the page, nothing else of the interface.
import { editWorkers } from "../base/editWorkers";

(window as unknown as { tovraneEditWorkers: typeof editWorkers }).tovraneEditWorkers = editWorkers;
