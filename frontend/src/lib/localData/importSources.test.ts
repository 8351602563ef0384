import { describe, expect, it } from "vitest";
import { importSources, sourceKey } from "./importSources";

describe("where an import came from", () => {
  it("names each imported file's source by its output path", () => {
    const sources = importSources([
      { outputPath: "/data/imports/EURUSD-1.tickbin", sourceFileName: "EURUSD_2023.csv" },
      { outputPath: "/data/imports/EURUSD-2.tickbin", sourceFileName: null, sourcePath: "/home/me/EURUSD_2024.csv" },
      { outputPath: "C:\\data\\EURUSD-3.tickbin", sourcePath: "C:\\in\\EURUSD_2025.csv" },
      { outputPath: null, sourceFileName: "lost.csv" },
      { outputPath: "/data/imports/unnamed.tickbin", sourceFileName: " ", sourcePath: "" },
      { outputPath: 7, sourceFileName: "odd.csv" },
    ]);
    expect(sources.get(sourceKey("/data/imports/EURUSD-1.tickbin"))).toBe("EURUSD_2023.csv");
    expect(sources.get(sourceKey("/DATA/imports/EURUSD-2.tickbin"))).toBe("EURUSD_2024.csv");
    expect(sources.get(sourceKey("c:/data/eurusd-3.tickbin"))).toBe("EURUSD_2025.csv");
    expect(sources.size).toBe(3);
  });
});
