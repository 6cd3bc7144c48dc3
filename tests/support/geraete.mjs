// Participant devices for the scripts that drive the windowed program: joins one device per course
// member named on the command line, says "joined", then reads one line per question from standard
// input, {"sq": N, "answers": [payload or null, one per device]}, sends the answers and says
// "answered N" once the server took them all (or "error N ..." when it refused one).
// Usage: node geraete.mjs PORT CODE '[{"name": "Ada", "participantId": 1}, ...]'
import { createInterface } from 'node:readline'
import { device } from '../../ui/teacher/e2e/support/device.mjs'

const [port, code, members] = process.argv.slice(2)
const devices = []
for (const m of JSON.parse(members)) devices.push(await device({ port: Number(port), code, name: m.name, participantId: m.participantId ?? null }))
await Promise.all(devices.map((d) => d.joined()))
console.log('joined')

for await (const line of createInterface({ input: process.stdin })) {
  if (!line.trim()) continue
  const { sq, answers } = JSON.parse(line)
  try {
    await Promise.all(answers.map((payload, i) => (payload === null ? null : devices[i].answer(sq, payload))))
    console.log(`answered ${sq}`)
  } catch (e) {
    console.log(`error ${sq} ${e.message}`)
  }
}
await Promise.all(devices.map((d) => d.close()))
