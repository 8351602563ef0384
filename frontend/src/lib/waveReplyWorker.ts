// The page's reply worker (see waveReplyJobs.ts and waveReplyDecoder.ts).
import { replyAnswerer, type WaveReplyAnswer, type WaveReplyJob } from "./waveReplyJobs";

const scope = self as unknown as { onmessage: ((e: MessageEvent<WaveReplyJob>) => void) | null; postMessage(message: WaveReplyAnswer): void };
const answer = replyAnswerer((bytes) => new Response(new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip"))).text());

scope.onmessage = async ({ data }) => scope.postMessage(await answer(data));
